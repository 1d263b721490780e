/*
 * Reads the first wanted part of the input and lets it choose the path: a bundle header leads to
 * installBundle, anything else to installOne.
 */
#include "packages/child/InstallPackage.h"

int installStream(Repository& repository, FileTransaction& transaction, ByteSource& input, const NameSet& nameSet,
    ByteSink* copyTarget, std::string& outDir, bool& outBoot)
{
    PartReader reader(input, true, copyTarget);
    reader.digestAside();
    for (int32_t type : {PartType::packageHeader, PartType::bundleHeader, PartType::disabledMembers,
             PartType::architecture, PartType::dependencies, PartType::provides, PartType::conflicts,
             PartType::payload, PartType::files, PartType::signature})
        reader.addWanted(type);
    if (reader.nextPart() == PartType::bundleHeader)
        return installBundle(repository, transaction, reader, nameSet, &outDir, &outBoot);
    // A record that was installed already counts as success too; only null gives 1.
    return installOne(repository, transaction, reader, nameSet, nullptr, &outDir, &outBoot) ? 0 : 1;
}
