// tpk verify: checks package files the way an installer would trust them:
// well formed, and every package (every member of a bundle) carrying a
// signature that holds with this build's key or the one given.

#include "packages/signature/PackageScan.h"
#include "tools/common/CommandLine.h"
#include "tools/tpk/KeyChoice.h"

#include <cstdio>

namespace {

const char usage[] = "usage: tpk verify [--pubkey PUB] FILE.tpk...\n"
                     "  exits 0 only when every package in every file verifies\n";

} // namespace

int runVerifyCommand(int argc, char** argv)
{
    CommandArguments arguments;
    int code;
    if (!parseCommandLine(argc, argv, {{"pubkey", true}}, usage, arguments, code))
        return code;
    if (arguments.positional.empty())
        return usageError("verify", "at least one package file is required", usage);
    CurveBytes publicKey;
    if (!chooseVerifyingKey(arguments.last("pubkey"), publicKey))
        return exitFailed;
    int result = exitOk;
    for (const std::string& path : arguments.positional) {
        ScannedPackageFile scan;
        scanPackageFile(path, publicKey, scan);
        std::string problem = signatureProblem(scan);
        if (problem.empty()) {
            printf("%s: verified\n", path.c_str());
        } else {
            printf("%s: FAILED: %s\n", path.c_str(), problem.c_str());
            result = exitFailed;
        }
    }
    return result;
}
