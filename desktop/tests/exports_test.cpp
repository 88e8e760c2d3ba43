// The built desktop client offers the OAuth 2.0 library's plain functions, every one that
// oauth2.h declares for export, in its dynamic symbol table (as `nm -D` reads it).
#include "UProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> declaredExports()
{
    std::ifstream header(OAUTH2_HEADER);
    std::stringstream text;
    text << header.rdbuf();
    const std::string all = text.str();
    std::set<std::string> names;
    const std::regex declaration(R"(OAUTH2_EXPORT[^;(]*\b(OAuth2\w+)\s*\()");
    for (std::sregex_iterator it(all.begin(), all.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1].str());
    return names;
}

} // namespace

TEST(DeskgateExports, TheOAuth2FunctionsAreInTheDynamicSymbolTable)
{
    const std::set<std::string> declared = declaredExports();
    EXPECT_EQ(declared.size(), 17u);
    std::string dynamic;
    ASSERT_EQ(uRunProgram({"nm", "-D", "--defined-only", DESKGATE_PROGRAM}, &dynamic), 0) << dynamic;
    std::set<std::string> exported;
    std::istringstream lines(dynamic);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name && type == "T" && name.rfind("OAuth2", 0) == 0)
            exported.insert(name);
    }
    EXPECT_EQ(exported, declared);
}
