// The loader against hostile and unlucky input: entity amplification in
// attribute values, names that are URLs, compressed files, unreadable files
// and the XML library running out of memory.

#include <gtest/gtest.h>

#include <libxml/xmlmemory.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "document/loader.h"
#include "error.h"
#include "test_support.h"

namespace {

// Loads quietly; returns what was thrown ("" when it loaded) and, in
// diagnostics, what was said on standard error.
std::string loadFailure(const char* fileName, std::string& diagnostics, pnReader reader = pnReader::Plain) {
    pnLoadOptions quiet;
    quiet.echo = false;
    testing::internal::CaptureStderr();
    std::string failure;
    try {
        pnLoadDocument(fileName, quiet, reader);
    } catch (const pnError& error) {
        failure = error.what() + std::string(" status ") + std::to_string(error.status);
    }
    diagnostics = testing::internal::GetCapturedStderr();
    return failure;
}

TEST(LoaderHardening, EntityAmplificationInAttributesFailsAsTheLibraryWould) {
    const std::string big(100000, 'x');
    std::string references;
    for (int i = 0; i < 20000; ++i) references += "&big;";
    std::string laughs = "<!ENTITY a0 'laugh'>";
    for (int level = 1; level <= 9; ++level) {
        laughs += "<!ENTITY a" + std::to_string(level) + " '";
        for (int i = 0; i < 10; ++i) laughs += "&a" + std::to_string(level - 1) + ";";
        laughs += "'>";
    }
    struct Case {
        const char* name;
        std::string document;
    } cases[] = {
        {"one large entity referenced many times",
         "<!DOCTYPE r [<!ENTITY big '" + big + "'>]><r><nodes><n elevation='" + references + "'/></nodes></r>"},
        {"the same in an attribute read only for the checks",
         "<!DOCTYPE r [<!ENTITY big '" + big + "'>]><r><lines><l note='" + references + "'/></lines></r>"},
        {"nested entities", "<!DOCTYPE r [" + laughs + "]><r><nodes><n id='&a9;'/></nodes></r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDocument document(c.document);
        pnLoadOptions options;
        options.echo = false;
        options.onRecord = [](const pnRawRecord&) {};
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        try {
            pnLoadDocument(document.path(), options);
            ADD_FAILURE() << "loaded";
        } catch (const pnError& error) {
            EXPECT_STREQ(error.what(), "XML Error");
            EXPECT_EQ(error.status, 1);
        }
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        // A generous bound: expanding without one takes minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(LoaderHardening, OrdinaryEntitiesStillExpand) {
    TempDocument document("<!DOCTYPE r [<!ENTITY d '2.5'><!ENTITY e '&d;0'>]><r><nodes><n elevation='&e;&d;'/></nodes></r>");
    pnLoadOptions quiet;
    quiet.echo = false;
    pnDocument loaded = pnLoadDocument(document.path(), quiet);
    ASSERT_EQ(loaded.nodes.size(), 1u);
    EXPECT_EQ(loaded.nodes[0].elevation, 2.502);  // "2.502.5" as atof reads it
}

// A local server that counts the connections it is offered.
class Listener {
public:
    Listener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(socket_, 8) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(socket_); }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    bool wasContacted() const {
        int connection = accept(socket_, nullptr, nullptr);
        if (connection >= 0) close(connection);
        return connection >= 0;
    }

private:
    int socket_;
    int port_;
};

TEST(LoaderHardening, NothingIsFetchedFromTheNetwork) {
    Listener server;
    std::string diagnostics;
    EXPECT_EQ(loadFailure(server.url("/network.xml").c_str(), diagnostics), "XML Error status 1");
    EXPECT_NE(diagnostics.find("cannot open"), std::string::npos) << diagnostics;
    for (pnReader reader : {pnReader::Plain, pnReader::Streaming, pnReader::Tree}) {
        TempDocument document("<!DOCTYPE r SYSTEM '" + server.url("/r.dtd") + "' [<!ENTITY e SYSTEM '" +
                              server.url("/e.xml") + "'>]><r><nodes>&e;<n/></nodes></r>");
        EXPECT_EQ(loadFailure(document.path(), diagnostics, reader), "");
    }
    EXPECT_FALSE(server.wasContacted());
}

TEST(LoaderHardening, CompressedAndUnreadableInputAreRefused) {
    const char gzipped[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x29\xb2\xb3\xc9\xcb\x4f\x49\x2d\x06\x52\x0a\xa9\x39\xa9\x65"
        "\x89\x25\x99\xf9\x79\xb6\xea\xa6\xea\xfa\x76\x36\xfa\x50\x19\xfd\x22\x3b\x00\xdc\xf5\x13\x1d\x28\x00\x00\x00";
    TempDocument compressed(std::string(gzipped, sizeof gzipped - 1));
    struct Case {
        const char* name;
        std::string fileName;
        const char* said;
    } cases[] = {
        {"gzip", compressed.path(), "is compressed"},
        {"a directory", "/tmp", "cannot read '/tmp': Is a directory"},
        {"a missing file", "/nonexistent/network.xml", "cannot open '/nonexistent/network.xml': No such file"},
    };
    for (const Case& c : cases)
        for (pnReader reader : {pnReader::Plain, pnReader::Streaming, pnReader::Tree}) {
            SCOPED_TRACE(std::string(c.name) + " reader " + std::to_string(static_cast<int>(reader)));
            std::string diagnostics;
            EXPECT_EQ(loadFailure(c.fileName.c_str(), diagnostics, reader), "XML Error status 1");
            EXPECT_NE(diagnostics.find(c.said), std::string::npos) << diagnostics;
        }
}

// The XML library's allocator, failing every request above a size.
std::size_t failAbove = 0;
void* failingMalloc(std::size_t size) { return size > failAbove ? nullptr : std::malloc(size); }
void* failingRealloc(void* block, std::size_t size) { return size > failAbove ? nullptr : std::realloc(block, size); }
char* copyString(const char* text) { return strdup(text); }

TEST(LoaderHardening, TheLibraryOutOfMemoryIsSaidSo) {
    const std::string longValue(1 << 20, '7');
    for (const std::string& prolog : {std::string(), std::string("<!DOCTYPE r>")}) {
        SCOPED_TRACE(prolog.empty() ? "streaming" : "tree");
        TempDocument document(prolog + "<r><nodes><n elevation='" + longValue + "'/></nodes></r>");
        xmlFreeFunc oldFree;
        xmlMallocFunc oldMalloc;
        xmlReallocFunc oldRealloc;
        xmlStrdupFunc oldStrdup;
        xmlMemGet(&oldFree, &oldMalloc, &oldRealloc, &oldStrdup);
        failAbove = 1 << 19;
        xmlMemSetup(std::free, failingMalloc, failingRealloc, copyString);
        std::string diagnostics;
        std::string failure = loadFailure(document.path(), diagnostics);
        xmlMemSetup(oldFree, oldMalloc, oldRealloc, oldStrdup);
        EXPECT_EQ(failure, "XML Error status 1");
        EXPECT_NE(diagnostics.find("out of memory"), std::string::npos) << diagnostics;
    }
}

}  // namespace
