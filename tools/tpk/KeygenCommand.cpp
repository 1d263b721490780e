// tpk keygen: makes a package signing key pair. The private key file gets
// mode 0600 and is never overwritten; the public key goes beside it as
// NAME.pub, ready for the PACKAGE_PUBLIC_KEY build setting.

#include "tools/common/CommandLine.h"
#include "tools/tpk/SigningKey.h"

#include <cstdio>

namespace {

const char usage[] = "usage: tpk keygen --out NAME\n"
                     "  writes the private key NAME (mode 0600) and the public key NAME.pub\n";

} // namespace

int runKeygenCommand(int argc, char** argv)
{
    CommandArguments arguments;
    int code;
    if (!parseCommandLine(argc, argv, {{"out", true}}, usage, arguments, code))
        return code;
    const std::string* out = arguments.last("out");
    if (!out || !arguments.positional.empty())
        return usageError("keygen", "--out NAME is required", usage);
    SigningKey key;
    if (!generateSigningKey(key)) {
        fprintf(stderr, "tpk keygen: cannot make a key\n");
        return exitFailed;
    }
    if (!writeKeyFiles(*out, key))
        return exitFailed;
    printf("private key %s, public key %s.pub\n", out->c_str(), out->c_str());
    return exitOk;
}
