#include <cli/ProfileServers.h>

#include <base/StrFormat.h>
#include <base/UErrorLog.h>

#include <boost/property_tree/xml_parser.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <stdexcept>

namespace pt = boost::property_tree;

namespace {

const char kFunction[] = "std::vector<SItem> q7::profile::getServerFromMultipleSources(std::vector<std::string> &)";

// The deepest element nesting, counted past comments, CDATA, declarations and empty-element
// tags; stops once above a_nLimit. The XML reader descends once per level.
int NestingDepth(const std::string& a_text, int a_nLimit)
{
    int nDepth = 0;
    int nMax = 0;
    for (size_t i = 0; i < a_text.size() && nMax <= a_nLimit; ++i) {
        if (a_text[i] != '<')
            continue;
        const char* pszEnd = nullptr;
        if (a_text.compare(i, 4, "<!--") == 0)
            pszEnd = "-->";
        else if (a_text.compare(i, 9, "<![CDATA[") == 0)
            pszEnd = "]]>";
        if (pszEnd != nullptr) {
            i = a_text.find(pszEnd, i + 1);
            if (i == std::string::npos)
                break;
            continue;
        }
        const char next = i + 1 < a_text.size() ? a_text[i + 1] : '\0';
        if (next == '/') {
            if (nDepth > 0)
                --nDepth;
            continue;
        }
        if (next == '!' || next == '?')
            continue;
        size_t j = i + 1;
        char quote = '\0';
        for (; j < a_text.size(); ++j) {
            const char c = a_text[j];
            if (quote != '\0') {
                if (c == quote)
                    quote = '\0';
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (j >= a_text.size())
            break;
        if (a_text[j - 1] != '/' && ++nDepth > nMax)
            nMax = nDepth;
        i = j;
    }
    return nMax;
}

} // namespace

pt::ptree q7::profile::readProfileFile(const std::string& a_strPath)
{
    std::ifstream in(a_strPath, std::ios::binary);
    if (a_strPath.empty() || !in)
        throw std::runtime_error("Failed to open profile file " + a_strPath);
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (static_cast<long>(text.size()) > kMaxProfileBytes)
            throw pt::xml_parser_error("profile file too large", a_strPath, 0);
    }
    if (NestingDepth(text, kMaxProfileDepth) > kMaxProfileDepth)
        throw pt::xml_parser_error("elements nested too deeply", a_strPath, 0);
    std::istringstream stream(text);
    pt::ptree tree;
    pt::read_xml(stream, tree, pt::xml_parser::trim_whitespace);
    return tree;
}

std::vector<SItem> q7::profile::parseServerItems(const pt::ptree& a_tree)
{
    std::vector<SItem> items;
    for (const auto& [name, node] : a_tree.get_child("PROFILE.SERVERS")) {
        if (name != "SITEM")
            continue;
        SItem item;
        for (const auto& [field, value] : node) {
            if (field == "ADDRESS")
                item.address = value.data();
            else if (field == "ALIAS")
                item.alias = value.data();
            else if (field == "USERNAME")
                item.username = value.data();
            else if (field == "SAVEPASSWORDS")
                item.savePasswords = value.data() == "YES";
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<SItem> q7::profile::getServerFromMultipleSources(const std::string& a_strProfile,
                                                             const std::string& a_strHome)
{
    std::set<std::string> paths{a_strProfile};
    if (a_strProfile.empty()) {
        paths.insert(a_strHome + kUserProfileFolder + kUserProfileName);
        paths.insert(std::string(kBundleResources) + kMachineProfileName);
    }
    std::vector<SItem> result;
    auto problem = [](const std::string& a_strPath, const std::string& a_strText) {
        if (!a_strPath.empty())
            ULOG_FN(LOGLEVEL_ERROR, kFunction, "%1", a_strText);
    };
    for (const std::string& path : paths) {
        pt::ptree tree;
        try {
            tree = readProfileFile(path);
        } catch (const pt::ptree_error& e) {
            ULOG_FN(LOGLEVEL_ERROR, kFunction, "failed to parse, %1", e.what());
            problem(path, "profile '" + path + "' is not a valid profile file: " + e.what());
            continue;
        } catch (const std::exception& e) {
            ULOG_FN(LOGLEVEL_ERROR, kFunction, "Failed to open file, %1", e.what());
            struct stat st {};
            problem(path, "profile '" + path + (stat(path.c_str(), &st) != 0 ? "' not found." : "' cannot be read."));
            continue;
        }
        std::vector<SItem> items;
        try {
            items = parseServerItems(tree);
        } catch (const std::exception& e) {
            ULOG_FN(LOGLEVEL_ERROR, kFunction, "failed to parse, %1", e.what());
            problem(path, "profile '" + path + "' is not a valid profile file: it has no PROFILE/SERVERS element.");
            continue;
        }
        if (items.empty())
            problem(path, "profile '" + path + "' lists no servers.");
        for (SItem& item : items) {
            bool bKnown = false;
            for (const SItem& known : result)
                bKnown = bKnown || known == item;
            if (!bKnown)
                result.push_back(std::move(item));
        }
    }
    return result;
}

void q7::profile::showServerMenu(const std::vector<SItem>& a_items, bool a_bNumbered)
{
    int i = 1;
    for (const SItem& item : a_items) {
        if (a_bNumbered)
            std::printf("%d) \n", i);
        std::printf("%s\n", item.address.c_str());
        if (!item.alias.empty())
            std::printf("\t - %s\n", item.alias.c_str());
        std::printf("\n\n");
        ++i;
    }
}
