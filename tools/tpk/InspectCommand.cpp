// tpk inspect: shows everything in a package file: its header, each part
// with type, offset and length, the metadata of every package, the file
// lists, and whether each signature holds with this build's key (or the
// one given). It exits 0 only when the file would pass tpk verify, so a
// script that looks at the exit code alone is never told a bad file is good.

#include "packages/signature/PackageScan.h"
#include "tools/common/CommandLine.h"
#include "tools/tpk/JsonWriter.h"
#include "tools/tpk/KeyChoice.h"

#include "packages/format/PartReader.h"
#include "packages/format/VersionText.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace {

const char usage[] = "usage: tpk inspect [--json] [--pubkey PUB] FILE.tpk\n"
                     "  --json          print one JSON object\n"
                     "  --pubkey PUB    check signatures with this public key (default: the key of this build)\n";

// The bundle case comes first, so a bundle is never reported as missing a signature; verified is
// looked at only when a signature is there.
const char* signatureState(const ScannedPackage& package)
{
    if (package.info->isBundle)
        return "none (a bundle is signed by its members)";
    if (!package.hasSignature)
        return "missing";
    return package.verified ? "verified" : "FAILED";
}

void printText(const ScannedPackageFile& scan)
{
    printf("file %s\n", scan.path.c_str());
    printf("magic 0x%08" PRIx32 "%s, length field %" PRIu64 " (file size %" PRIu64 "%s)\n", scan.magic,
           scan.magic == unrecordedPackageMagic ? " (installed without a database record)" : "", scan.claimedSize - 8,
           scan.actualSize, scan.claimedSize == scan.actualSize ? ", matches" : ", DOES NOT MATCH");
    printf("parts:\n");
    for (const PartSpan& part : scan.parts)
        printf("  %5" PRId32 " %-17s at %10" PRIu64 " length %10" PRIu32 "\n", part.type, partTypeName(part.type), part.offset,
               part.length);
    if (!scan.partsWhole)
        printf("  (the parts do not end at the end of the file)\n");

    for (const ScannedPackage& package : scan.packages) {
        const PackageInfo& info = *package.info;
        time_t built = time_t(info.buildTime);
        char when[32];
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", gmtime(&built));
        printf("\n%s %s\n", info.isBundle ? "bundle" : "package", info.fullName().c_str());
        printf("  version      %s (0x%08" PRIx32 ")\n  built        %s\n  flags        0x%" PRIx32 "%s%s\n",
               versionText(info.version).c_str(), info.version, when, info.flags, info.bootPackage() ? " boot" : "",
               info.flags & packageFlagNoMetadata ? " no-meta" : "");
        printf("  architecture %s\n  description  %s\n", info.architecture.c_str(), info.description.c_str());
        if (!info.text24.empty())
            printf("  text 24      %s\n", info.text24.c_str());
        if (!info.text23.empty())
            printf("  text 23      %s\n", info.text23.c_str());
        printf("  payload      %s\n", info.hasPayload ? "yes" : "no");
        auto refs = [](const char* title, const std::vector<PackageRef>& list) {
            for (const PackageRef& ref : list)
                printf("  %-12s %s >= %s <= %s flags %" PRId32 "\n", title, ref.name.c_str(),
                       ref.minVersion ? versionText(ref.minVersion).c_str() : "-",
                       ref.maxVersion ? versionText(ref.maxVersion).c_str() : "-", ref.flags);
        };
        refs("depends", info.dependencies);
        refs("provides", info.provides);
        refs("conflicts", info.conflicts);
        refs("disabled", package.disabledMembers);
        if (package.hasFiles) {
            printf("  files%s:\n", package.filesComplete ? "" : " (the files stream is damaged or cut short)");
            for (const ScannedEntry& file : package.files)
                printf("    %06o %10" PRIu32 " %s%s\n", file.mode, file.size, file.name.c_str(), file.written ? "" : " (not written)");
        }
        printf("  signature    %s\n", signatureState(package));
    }
    std::string problem = signatureProblem(scan);
    if (!problem.empty())
        printf("\nFAILED: %s\n", problem.c_str());
}

// Writes the array even when the list is empty, so a reader of the JSON finds the key in every
// package. A bound of 0 becomes an empty string, where the text output has "-".
void refsJson(JsonWriter& json, const char* key, const std::vector<PackageRef>& list)
{
    json.beginArray(key);
    for (const PackageRef& ref : list) {
        json.beginObject();
        json.field("name", ref.name);
        json.field("minVersion", ref.minVersion ? versionText(ref.minVersion) : "");
        json.field("maxVersion", ref.maxVersion ? versionText(ref.maxVersion) : "");
        // The cast picks the overload: a 32-bit number would convert equally well to uint64_t,
        // int64_t or bool, and the call would be ambiguous. The other casts to 64 bits in
        // printJson serve the same end.
        json.field("flags", int64_t(ref.flags));
        json.endObject();
    }
    json.endArray();
}

// The nesting follows from the order of calls alone, so each begin call needs its matching end
// call on every path. All keys are written for each package, whatever it holds, which lets a
// reader rely on a fixed shape.
void printJson(const ScannedPackageFile& scan)
{
    JsonWriter json(stdout);
    json.beginObject();
    json.field("path", scan.path);
    json.field("magic", uint64_t(scan.magic));
    json.field("lengthField", scan.claimedSize - 8);
    json.field("fileSize", scan.actualSize);
    json.beginArray("parts");
    for (const PartSpan& part : scan.parts) {
        json.beginObject();
        json.field("type", int64_t(part.type));
        json.field("name", partTypeName(part.type));
        json.field("offset", part.offset);
        json.field("length", uint64_t(part.length));
        json.endObject();
    }
    json.endArray();
    json.beginArray("packages");
    for (const ScannedPackage& package : scan.packages) {
        const PackageInfo& info = *package.info;
        json.beginObject();
        json.field("name", info.name);
        json.field("version", versionText(info.version));
        json.field("versionNumber", uint64_t(info.version));
        json.field("buildTime", uint64_t(info.buildTime));
        json.field("flags", uint64_t(info.flags));
        json.field("bundle", info.isBundle);
        json.field("architecture", info.architecture);
        json.field("description", info.description);
        json.field("text24", info.text24);
        json.field("text23", info.text23);
        json.field("payload", info.hasPayload);
        refsJson(json, "dependencies", info.dependencies);
        refsJson(json, "provides", info.provides);
        refsJson(json, "conflicts", info.conflicts);
        refsJson(json, "disabledMembers", package.disabledMembers);
        json.beginArray("files");
        // Stays an empty array for a package without files. hasFiles has no key of its own here.
        for (const ScannedEntry& file : package.files) {
            json.beginObject();
            json.field("name", file.name);
            json.field("mode", uint64_t(file.mode));
            json.field("size", uint64_t(file.size));
            json.field("written", file.written);
            json.endObject();
        }
        json.endArray();
        json.field("filesComplete", package.filesComplete);
        // Tests the cases in the same order as signatureState but gives bare words for programs to
        // compare; a change to the cases there belongs here too.
        json.field("signature", info.isBundle ? "none" : !package.hasSignature ? "missing" : package.verified ? "verified" : "failed");
        json.endObject();
    }
    json.endArray();
    json.field("problem", scan.problem);
    // This is one answer for the whole file, beside the state of each package above. The exit
    // status is taken from scan.problem and not from this field.
    json.field("verified", signatureProblem(scan).empty());
    json.endObject();
    json.finish();
}

} // namespace

int runInspectCommand(int argc, char** argv)
{
    CommandArguments arguments;
    int code;
    if (!parseCommandLine(argc, argv, {{"json", false}, {"pubkey", true}}, usage, arguments, code))
        return code;
    if (arguments.positional.size() != 1)
        return usageError("inspect", "one package file is required", usage);
    CurveBytes publicKey;
    if (!chooseVerifyingKey(arguments.last("pubkey"), publicKey))
        return exitFailed;
    ScannedPackageFile scan;
    scanPackageFile(arguments.positional[0], publicKey, scan);
    if (!scan.opened) {
        fprintf(stderr, "tpk inspect: cannot open %s: %s\n", arguments.positional[0].c_str(), scan.openError.c_str());
        return exitFailed;
    }
    if (arguments.has("json"))
        printJson(scan);
    else
        printText(scan);
    return signatureProblem(scan).empty() ? exitOk : exitFailed;
}
