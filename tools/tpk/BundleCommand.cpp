// tpk bundle: puts signed packages one after another behind a bundle
// header. The bundle has no signature of its own; each member keeps its
// own, so every member must verify before it goes in. A bundle carries a
// payload part unless told not to: an installed system keeps a bundle, and
// so its members, only through its kept image, which it keeps only for
// packages with a payload.

#include "packages/signature/PackageScan.h"
#include "tools/common/CommandLine.h"
#include "tools/tpk/KeyChoice.h"
#include "tools/tpk/MetadataOptions.h"
#include "tools/tpk/MetadataParts.h"
#include "tools/tpk/RefParsing.h"

#include "packages/format/PartReader.h"

#include <algorithm>
#include <cstdio>

namespace {

const char usage[] =
    "usage: tpk bundle [--key KEY | --pubkey PUB] --out FILE.tpk --name NAME --version VERSION [options] MEMBER.tpk...\n"
    "  --key KEY              members must verify with this private key's public half\n"
    "  --pubkey PUB           ... or with this public key (default: the key of this build)\n"
    "  --out FILE.tpk         the bundle to write\n"
    "  --name, --version, --description, --arch   the bundle's own metadata\n"
    "  --disabled-member NAME a member that is installed disabled (repeatable)\n"
    "  --payload FILE         the payload part's content (default: empty)\n"
    "  --no-payload           no payload part\n";

// Finds the one public key that all members are checked against. With --key, the private key file
// is read just for its public half, nothing is signed with it, and --pubkey is not consulted.
// Otherwise a null or given --pubkey goes to chooseVerifyingKey.
bool memberKey(const CommandArguments& arguments, CurveBytes& publicKey)
{
    if (const std::string* keyFile = arguments.last("key")) {
        SigningKey key;
        if (!readPrivateKey(*keyFile, key))
            return false;
        publicKey = key.publicKey;
        return true;
    }
    return chooseVerifyingKey(arguments.last("pubkey"), publicKey);
}

// Checks one member file; its name goes into names.
bool checkMember(const std::string& path, const CurveBytes& publicKey, std::vector<std::string>& names)
{
    ScannedPackageFile scan;
    scanPackageFile(path, publicKey, scan);
    std::string problem = signatureProblem(scan);
    // The shape is examined only once the signature has passed, so a signature problem is the one
    // reported. The count alone would let through a bundle with a single member; the magic number
    // rules that out. Passing this test also guarantees that packages[0] exists below.
    if (problem.empty() && (scan.packages.size() != 1 || scan.magic != packageMagic))
        problem = "a member must be one ordinary package";
    if (!problem.empty()) {
        fprintf(stderr, "tpk bundle: %s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    names.push_back(scan.packages[0].info->name);
    return true;
}

} // namespace

// Runs in two passes over the members: the first verifies each one and collects its name, the
// second copies them. The output is opened between the two, so a bad member or an unknown
// --disabled-member name ends the command before any file is written.
int runBundleCommand(int argc, char** argv)
{
    CommandArguments arguments;
    int code;
    if (!parseCommandLine(argc, argv,
                          {{"key", true}, {"pubkey", true}, {"out", true}, {"name", true}, {"version", true},
                           {"description", true}, {"arch", true}, {"disabled-member", true}, {"payload", true},
                           {"no-payload", false}},
                          usage, arguments, code))
        return code;
    const std::string* out = arguments.last("out");
    if (!out || arguments.positional.empty())
        return usageError("bundle", "--out and at least one member are required", usage);
    PackageInfo info;
    if (!takeMetadataOptions(arguments, "bundle", usage, info))
        return exitUsage;
    info.isBundle = true;
    // A payload part is the default even without --payload, in which case its content stays empty.
    info.hasPayload = !arguments.has("no-payload");
    std::string payload;
    if (const std::string* payloadFile = arguments.last("payload")) {
        // Refused before the file is read, since its content would have no part to go into.
        if (!info.hasPayload)
            return usageError("bundle", "--payload and --no-payload exclude each other", usage);
        if (!readWholeFile(*payloadFile, payload))
            return exitFailed;
    }

    CurveBytes publicKey;
    if (!memberKey(arguments, publicKey))
        return exitFailed;
    std::vector<std::string> names;
    for (const std::string& member : arguments.positional) {
        if (!checkMember(member, publicKey, names))
            return exitFailed;
    }
    std::vector<PackageRef> disabled;
    for (const std::string& name : arguments.all("disabled-member")) {
        // The comparison uses the name inside each member's metadata, not its file name, which is
        // why the members must have been checked first.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            fprintf(stderr, "tpk bundle: --disabled-member %s names no member\n", name.c_str());
            return exitUsage;
        }
        disabled.push_back({name, 0, 0, 0});
    }

    PackageWriter writer;
    if (!writer.open(*out) || !writeMetadataParts(writer, info, payload))
        return exitFailed;
    // The part is left out altogether when no member is disabled. It has to come before the
    // members, because the copied parts follow directly after the bundle's own.
    if (!disabled.empty() && !writer.part(PartType::disabledMembers, encodeRefList(disabled)))
        return exitFailed;
    for (const std::string& member : arguments.positional) {
        std::string bytes;
        // Drops the member's own file header and copies the rest byte for byte, so its signature
        // part goes along unchanged. The members keep their command-line order. A failure here can
        // leave an incomplete output file, which the exit code reports.
        if (!readWholeFile(member, bytes) || !writer.writeParts(bytes.data() + fileHeaderSize, bytes.size() - fileHeaderSize))
            return exitFailed;
    }
    // Finishes without a call to sign, unlike the build command, because the members bring their
    // own signatures.
    return writer.finish() ? exitOk : exitFailed;
}
