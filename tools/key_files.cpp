#include "tools/key_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/manifest_signing.h"

namespace installer {
namespace fs = std::filesystem;

namespace {

bool WriteAll(int fd, const std::string& content)
{
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t count = write(fd, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Creates path, which must not exist (a link there is not followed either),
// with the given mode and content. False, with errno set, when it cannot.
bool CreateNewFile(const fs::path& path, mode_t mode, const std::string& content)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The mode exactly, whatever the process's umask took away.
    bool done = fchmod(fd, mode) == 0 && WriteAll(fd, content);
    int error = done ? 0 : errno;
    if (close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (!done) {
        unlink(path.c_str());
        errno = error;
    }
    return done;
}

[[noreturn]] void Fail(const fs::path& path, const std::string& what)
{
    throw SigningError("cannot write \"" + path.string() + "\": " + what);
}

// Makes folder and every missing folder above it with mode 0700, whatever the
// umask: a folder made for a private key is nobody else's to look into.
void MakeOwnFolders(const fs::path& folder)
{
    if (folder.empty() || fs::is_directory(folder))
        return;
    MakeOwnFolders(folder.parent_path());
    if (mkdir(folder.c_str(), 0700) != 0) {
        const int error = errno;
        if (error == EEXIST && fs::is_directory(folder))
            return;  // made meanwhile by someone else: theirs
        Fail(folder, std::strerror(error));
    }
    if (chmod(folder.c_str(), 0700) != 0)
        Fail(folder, std::strerror(errno));
}

}  // namespace

fs::path PublicKeyPathFor(const fs::path& privateKeyPath)
{
    fs::path name = privateKeyPath.filename();
    if (name.extension() == ".pem")
        name.replace_extension();
    return privateKeyPath.parent_path() / (name.string() + ".pub.pem");
}

KeyFiles WriteNewKeyPair(const fs::path& privateKeyPath)
{
    KeyFiles files{privateKeyPath, PublicKeyPathFor(privateKeyPath)};
    for (const fs::path& path : {files.privateKey, files.publicKey}) {
        std::error_code ignored;
        if (fs::symlink_status(path, ignored).type() != fs::file_type::not_found)
            Fail(path, "it exists already, and a key file is never overwritten");
    }
    const KeyPair keys = NewKeyPair();
    MakeOwnFolders(files.privateKey.parent_path());
    if (!CreateNewFile(files.privateKey, 0600, keys.privatePem))
        Fail(files.privateKey, std::strerror(errno));
    if (!CreateNewFile(files.publicKey, 0644, keys.publicPem)) {
        const int error = errno;
        // Half a pair is of no use; the private key has been nowhere else.
        unlink(files.privateKey.c_str());
        Fail(files.publicKey, std::strerror(error));
    }
    return files;
}

std::string ReadKeyFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        throw SigningError("cannot read the key file \"" + path.string() + "\"");
    return text.str();
}

}  // namespace installer
