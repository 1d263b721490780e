#include "tools/install-server/PackageCheck.h"

#include "tools/tpk/KeyChoice.h"
#include "tools/tpk/PackageScan.h"

#include <cstdio>

namespace {

bool verifies(const ServedFile& file, const CurveBytes& publicKey)
{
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
    if (!chooseVerifyingKey(publicKeyFile.empty() ? nullptr : &publicKeyFile, publicKey))
        return false;
    bool all = true;
    for (const ServedFile& file : content.files)
        all = (file.script || verifies(file, publicKey)) && all;
    for (const auto& [release, file] : content.drivers)
        all = verifies(file, publicKey) && all;
    return all;
}

bool loadCheckedContent(const ServerOptions& options, ServedContent& content)
{
    content.offerText = options.offerText;
    content.keep = options.keep;
    return loadServedContent(options.files, options.driverDirectory, content) && verifyServedPackages(content, options.publicKey);
}
