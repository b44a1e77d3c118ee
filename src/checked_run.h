#ifndef KALVEX_CHECKED_RUN_H
#define KALVEX_CHECKED_RUN_H

// The run's load and solve with their diagnostics, as the program and its
// fuzz target both do them.

#include <functional>

#include "diagnostics/diagnostics.h"
#include "document/document_checks.h"
#include "document/loader.h"
#include "system.h"

// Loads the document with the checks watching every record, then checks
// the records as loaded.
pnDocument pnLoadChecked(const char* fileName, pnLoadOptions options, pnDocumentChecks& checks);

// Checks the line ends (naming an end the record cannot hold by its text)
// and solves; when the solve fails, names the nodes cut off from every held
// pressure before the error goes on. beforePlain goes to pnSystem::analyze.
void pnSolveChecked(pnSystem& system, const pnDocumentChecks& checks, pnDiagnostics& diagnostics,
                    const std::function<void()>& beforePlain = nullptr);

#endif
