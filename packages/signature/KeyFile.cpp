#include "packages/signature/KeyFile.h"

#include "base/FileDescriptor.h"
#include "base/System.h"
#include "packages/signature/PublicKeyCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

bool readKeyFile(const std::string& path, uint8_t* key, size_t size, std::string& problem)
{
    FileDescriptor file = FileDescriptor::open(path.c_str(), O_RDONLY);
    if (!file) {
        problem = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    uint8_t extra;
    if (sys::readFull(file.get(), key, size) != ssize_t(size) || sys::readFull(file.get(), &extra, 1) != 0) {
        problem = path + " is not a key file of " + std::to_string(size) + " bytes";
        return false;
    }
    return true;
}

bool readPublicKeyFile(const std::string& path, CurveBytes& publicKey, std::string& problem)
{
    if (!readKeyFile(path, publicKey.data(), publicKey.size(), problem))
        return false;
    PublicKeyProblem keyProblem = checkPublicKey(publicKey.data());
    if (keyProblem != PublicKeyProblem::none) {
        problem = path + " holds no usable public key: it " + publicKeyProblemText(keyProblem);
        return false;
    }
    return true;
}
