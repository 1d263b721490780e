#include "tools/install-server/PackageCheck.h"

#include "packages/signature/PackageScan.h"
#include "packages/signature/VerifyingKey.h"

#include <cstdio>

namespace {

bool verifies(const ServedFile& file, const CurveBytes& publicKey)
{
    if (!file.loaded)
        return false;
    ScannedPackageFile scan;
    scanPackageFile(file.path, publicKey, scan);
    std::string problem = signatureProblem(scan);
    if (problem.empty())
        return true;
    fprintf(stderr, "install-server: %s does not verify: %s\n", file.path.c_str(), problem.c_str());
    return false;
}

} // namespace

bool verifyServedPackages(const ServedContent& content, const std::string& publicKeyFile)
{
    CurveBytes publicKey;
    std::string problem;
    if (!verifyingKey(publicKeyFile.empty() ? nullptr : &publicKeyFile, publicKey, problem)) {
        fprintf(stderr, "install-server: %s\n", problem.c_str());
        return false;
    }
    bool all = true;
    for (const ServedFile& file : content.files)
        all = (file.script || verifies(file, publicKey)) && all;
    for (const ServedFile& file : content.routerFiles)
        all = (file.script || verifies(file, publicKey)) && all;
    for (const auto& [release, file] : content.drivers)
        all = verifies(file, publicKey) && all;
    return all;
}

bool loadCheckedContent(const ServerOptions& options, ServedContent& content)
{
    content.offerText = options.offerText;
    content.keep = options.keep;
    // Both checks run whatever the first found, so that every problem is
    // listed at once.
    bool loaded = loadServedContent(options, content);
    return verifyServedPackages(content, options.publicKey) && loaded;
}
