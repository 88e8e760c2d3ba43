// The browser-preference removers on the browsers' own file shapes, byte for byte.
#include <endscope/BrowserCleanup.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using q7::browsers::cleanDoNotAskPreferencesJSON;
using q7::browsers::removeSchemeEntries;

TEST(BrowserCleanup, JsonEntryRemoval)
{
    const struct {
        const char* key;
        std::string in;
        std::string out; // empty: unchanged, nothing removed
    } cases[] = {
        {"excluded_schemes", R"({"protocol_handler":{"excluded_schemes":{"mailto":true,"q7-iqo":false}},"x":1})",
         R"({"protocol_handler":{"excluded_schemes":{"mailto":true}},"x":1})"},
        {"excluded_schemes", R"({"excluded_schemes":{"q7-iqo":true, "mailto":false}})",
         R"({"excluded_schemes":{ "mailto":false}})"},
        {"excluded_schemes", R"({"a":{"b":[1,2]},"excluded_schemes": { "q7-iqo" : true }})",
         R"({"a":{"b":[1,2]},"excluded_schemes": { }})"},
        {"excluded_schemes", R"({"excluded_schemes":{"mailto":true}})", ""},
        {"excluded_schemes", R"({"other":{"q7-iqo":true}})", ""},
        {"excluded_schemes", R"({"excluded_schemes":{"q7-iqox":true,"q7-iq":false}})", ""},
        // Firefox's handlers: an object value with commas, and braces and quotes inside strings.
        {"schemes",
         R"({"defaultHandlersVersion":{},"schemes":{"q7-iqo":{"action":2,"handlers":[{"name":"x}, {\"","uriTemplate":"a,b"}]},"mailto":{"action":4,"ask":true}},"isDownloadsImprovementsAlreadyMigrated":true})",
         R"({"defaultHandlersVersion":{},"schemes":{"mailto":{"action":4,"ask":true}},"isDownloadsImprovementsAlreadyMigrated":true})"},
        {"schemes", R"({"schemes":{"mailto":{"action":4},"q7-iqo":{"action":2,"ask":false}}})",
         R"({"schemes":{"mailto":{"action":4}}})"},
        // The key's text inside a string comes first: only the member counts.
        {"excluded_schemes", R"({"note":"excluded_schemes {\"q7-iqo\":1}","excluded_schemes":{"q7-iqo":true,"a":1}})",
         R"({"note":"excluded_schemes {\"q7-iqo\":1}","excluded_schemes":{"a":1}})"},
        // A broken object is left as it is rather than cut.
        {"excluded_schemes", R"({"excluded_schemes":{"q7-iqo":true,"a":)", ""},
        {"excluded_schemes", R"({"excluded_schemes":{"q7-iqo")", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(cleanDoNotAskPreferencesJSON(text, "q7-iqo", c.key), !c.out.empty()) << c.in;
        EXPECT_EQ(text, c.out.empty() ? c.in : c.out) << c.in;
    }
}

const char kRdfHead[] = "<?xml version=\"1.0\"?>\n"
                        "<RDF:RDF xmlns:NC=\"http://home.netscape.com/NC-rdf#\"\n"
                        "         xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";

TEST(BrowserCleanup, RdfNodesRemoval)
{
    const std::string in =
        std::string(kRdfHead) +
        "  <RDF:Description RDF:about=\"urn:scheme:handler:q7-iqo\"\n"
        "                   NC:alwaysAsk=\"false\">\n"
        "    <NC:possibleApplication RDF:resource=\"urn:handler:local:/Applications/Endscope.app\"/>\n"
        "  </RDF:Description>\n"
        "  <RDF:Seq RDF:about=\"urn:schemes:root\">\n"
        "    <RDF:li RDF:resource=\"urn:scheme:mailto\"/>\n"
        "    <RDF:li RDF:resource=\"urn:scheme:q7-iqo\"/>\n"
        "  </RDF:Seq>\n"
        "  <RDF:Description RDF:about=\"urn:scheme:q7-iqo\"\n"
        "                   NC:value=\"q7-iqo\">\n"
        "    <NC:handlerProp RDF:resource=\"urn:scheme:handler:q7-iqo\"/>\n"
        "  </RDF:Description>\n"
        "  <RDF:Description RDF:about=\"urn:scheme:mailto\" NC:value=\"mailto\" />\n"
        "</RDF:RDF>\n";
    const std::string out = std::string(kRdfHead) +
                            "  <RDF:Seq RDF:about=\"urn:schemes:root\">\n"
                            "    <RDF:li RDF:resource=\"urn:scheme:mailto\"/>\n"
                            "  </RDF:Seq>\n"
                            "  <RDF:Description RDF:about=\"urn:scheme:mailto\" NC:value=\"mailto\" />\n"
                            "</RDF:RDF>\n";
    std::string text = in;
    EXPECT_TRUE(removeSchemeEntries(text, "q7-iqo"));
    EXPECT_EQ(text, out);
    EXPECT_FALSE(removeSchemeEntries(text, "q7-iqo")) << "nothing left to remove";
    EXPECT_EQ(text, out);
    // Self-closing descriptions end at their own "/>", never at another node's end tag.
    text = std::string(kRdfHead) + "  <RDF:Description RDF:about=\"urn:scheme:q7-iqo\" NC:value=\"q7-iqo\"/>\n" +
           "  <RDF:Description RDF:about=\"urn:scheme:handler:q7-iqo\" NC:alwaysAsk=\"false\"/>\n" +
           "  <RDF:Description RDF:about=\"urn:x\">\n  </RDF:Description>\n</RDF:RDF>\n";
    EXPECT_TRUE(removeSchemeEntries(text, "q7-iqo"));
    EXPECT_EQ(text,
              std::string(kRdfHead) + "  <RDF:Description RDF:about=\"urn:x\">\n  </RDF:Description>\n</RDF:RDF>\n");
    // Another scheme that begins with ours stays, wherever it stands; ours goes.
    const std::string other = "    <RDF:li RDF:resource=\"urn:scheme:q7-iqoX\"/>\n"
                              "  <RDF:Description RDF:about=\"urn:scheme:handler:q7-iqoX\" NC:alwaysAsk=\"false\"/>\n"
                              "  <RDF:Description RDF:about=\"urn:scheme:q7-iqoX\" NC:value=\"q7-iqoX\"/>\n";
    text = std::string(kRdfHead) + other + "    <RDF:li RDF:resource=\"urn:scheme:q7-iqo\"/>\n" +
           "  <RDF:Description RDF:about=\"urn:scheme:handler:q7-iqo\" NC:alwaysAsk=\"false\"/>\n" +
           "  <RDF:Description RDF:about=\"urn:scheme:q7-iqo\" NC:value=\"q7-iqo\"/>\n</RDF:RDF>\n";
    EXPECT_TRUE(removeSchemeEntries(text, "q7-iqo"));
    EXPECT_EQ(text, std::string(kRdfHead) + other + "</RDF:RDF>\n");
}

TEST(BrowserCleanup, BrowserMatcher)
{
    const struct {
        const char* name;
        bool browser;
    } cases[] = {{"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome", true},
                 {"/usr/lib/firefox/firefox", true},
                 {"/opt/FIREFOX", true},
                 {"firefox", true},
                 {"/Applications/Google Chrome Helper", false},
                 {"/usr/bin/firefox-esr", false},
                 {"<unknown>", false},
                 {"/home/u/firefox/run", false}};
    for (const auto& c : cases)
        EXPECT_EQ(q7::browsers::isBrowserProcess({1, c.name}), c.browser) << c.name;
    EXPECT_THROW((q7::system::ProcessMatcher{"x", 0, 1, true, 0}({1, "x"})), std::runtime_error);
    EXPECT_TRUE(
        (q7::system::ProcessMatcher{"fire*", q7::system::ProcessMatcher::Wildcard, 1, false, 0}({1, "/a/firefox"})));
    EXPECT_EQ(q7::browsers::buildExceptionString({"E"}), "Multiple issues occured during operation: #1:E; ");
}

} // namespace
