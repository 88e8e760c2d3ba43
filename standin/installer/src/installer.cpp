// installer -pkg <distribution bundle> -target <folder>
//
// Checks the bundle's "Contents/distribution.dist" against its "Contents/Packages" (every package
// reference names a folder directly inside it, every such folder is referenced, every choice and
// outline line refers to something the script defines), then copies each package's
// "Contents/Root" tree into the target, in the order of the references. Only folders and regular
// files are installed; a link or any other kind of file fails the installation. Exit status 0
// when every package was installed, 1 otherwise.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kPackageUrlPrefix[] = "file:./Contents/Packages/";

[[noreturn]] void fail(const std::string& a_why)
{
    std::fprintf(stderr, "installer: %s\n", a_why.c_str());
    std::fprintf(stdout, "installer: The install failed.\n");
    std::exit(1);
}

bool isPlainFolder(const fs::path& a_path)
{
    struct stat st {};
    return lstat(a_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string attribute(xmlNodePtr a_node, const char* a_name)
{
    xmlChar* value = xmlGetProp(a_node, reinterpret_cast<const xmlChar*>(a_name));
    std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

std::string content(xmlNodePtr a_node)
{
    xmlChar* value = xmlNodeGetContent(a_node);
    std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

bool named(xmlNodePtr a_node, const char* a_name)
{
    return a_node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(a_node->name), a_name) == 0;
}

// The package folders the script installs, in its order.
std::vector<std::string> readScript(const fs::path& a_bundle)
{
    std::ifstream in(a_bundle / "Contents/distribution.dist", std::ios::binary);
    if (!in)
        fail("no distribution script in the bundle");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr || doc->intSubset != nullptr || !named(root, "installer-script"))
        fail("the distribution script cannot be read");

    std::vector<std::string> packages;
    std::set<std::string> refIds, choiceIds, usedRefs, outline;
    for (xmlNodePtr node = root->children; node != nullptr; node = node->next) {
        if (named(node, "pkg-ref")) {
            const std::string url = content(node);
            if (url.rfind(kPackageUrlPrefix, 0) != 0)
                fail("package reference outside the bundle: " + url);
            const std::string name = url.substr(sizeof(kPackageUrlPrefix) - 1);
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
                fail("package reference outside the bundle: " + url);
            if (!isPlainFolder(a_bundle / "Contents/Packages" / name))
                fail("no package folder " + name);
            if (!refIds.insert(attribute(node, "id")).second)
                fail("package reference defined twice");
            packages.push_back(name);
        } else if (named(node, "choice")) {
            choiceIds.insert(attribute(node, "id"));
            for (xmlNodePtr ref = node->children; ref != nullptr; ref = ref->next) {
                if (named(ref, "pkg-ref"))
                    usedRefs.insert(attribute(ref, "id"));
            }
        } else if (named(node, "choices-outline")) {
            for (xmlNodePtr line = node->children; line != nullptr; line = line->next) {
                if (named(line, "line"))
                    outline.insert(attribute(line, "choice"));
            }
        }
    }
    if (packages.empty())
        fail("the distribution script installs nothing");
    if (!std::includes(choiceIds.begin(), choiceIds.end(), outline.begin(), outline.end()) ||
        !std::includes(refIds.begin(), refIds.end(), usedRefs.begin(), usedRefs.end()))
        fail("the distribution script refers to what it does not define");
    std::set<std::string> inBundle;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(a_bundle / "Contents/Packages", ec))
        inBundle.insert(e.path().filename());
    if (ec || inBundle != std::set<std::string>(packages.begin(), packages.end()))
        fail("the distribution script does not match the bundle's packages");
    return packages;
}

void installTree(const fs::path& a_root, const fs::path& a_target)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(a_root, fs::directory_options::none, ec);
    if (ec)
        fail("package without Contents/Root: " + a_root.string());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            fail("cannot read " + a_root.string());
        const fs::path relative = it->path().lexically_relative(a_root);
        const fs::path dest = a_target / relative;
        const fs::file_status st = it->symlink_status();
        if (fs::is_directory(st)) {
            fs::create_directories(dest, ec);
            if (ec)
                fail("cannot create " + dest.string() + ": " + ec.message());
        } else if (fs::is_regular_file(st)) {
            fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, ec);
            if (ec)
                fail("cannot install " + dest.string() + ": " + ec.message());
        } else {
            fail("not a folder or file: " + it->path().string());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string bundle, target;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-pkg") == 0)
            bundle = argv[i + 1];
        else if (std::strcmp(argv[i], "-target") == 0)
            target = argv[i + 1];
    }
    if (bundle.empty() || target.empty() || argc != 5) {
        std::fprintf(stderr, "usage: installer -pkg <bundle> -target <folder>\n");
        return 1;
    }
    if (!isPlainFolder(target))
        fail("no target folder " + target);
    xmlInitParser();
    const std::vector<std::string> packages = readScript(bundle);
    std::fprintf(stdout, "installer: Installing at base path %s\n", target.c_str());
    for (const std::string& name : packages)
        installTree(fs::path(bundle) / "Contents/Packages" / name / "Contents/Root", target);
    std::fprintf(stdout, "installer: The install was successful.\n");
    return 0;
}
