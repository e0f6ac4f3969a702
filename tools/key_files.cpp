#include "tools/key_files.h"

#include "tools/manifest_signing.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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

namespace {

std::string ReadWhole(const fs::path& path, const char* what)
{
    std::error_code ignored;
    std::ifstream in(path, std::ios::binary);
    if (fs::is_directory(path, ignored) || !in)
        throw SigningError(std::string("cannot read the ") + what + " \"" + path.string() + "\"");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The terminal's settings while the passphrase is typed without echo, for a
// signal that ends the process meanwhile.
termios gEchoing{};

extern "C" void RestoreEchoAndEnd(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &gEchoing);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

}  // namespace

std::string ReadKeyFile(const fs::path& path) { return ReadWhole(path, "key file"); }

std::string ReadPassphraseFile(const fs::path& path)
{
    const std::string text = ReadWhole(path, "passphrase file");
    const std::string line = text.substr(0, text.find('\n'));
    return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

std::string AskPassphrase(const std::string& prompt)
{
    termios quiet{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gEchoing) != 0)
        throw SigningError(
            "the key is encrypted, and standard input is no terminal to ask its passphrase on; "
            "give it with --sign-passphrase-file FILE");
    quiet = gEchoing;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    struct sigaction restoring {};
    restoring.sa_handler = &RestoreEchoAndEnd;
    sigemptyset(&restoring.sa_mask);
    struct sigaction before[std::size(kEndingSignals)] = {};
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        sigaction(kEndingSignals[i], &restoring, &before[i]);
    // Pending input stays: a passphrase typed ahead is taken.
    tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet);
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, prompt.data(), prompt.size());
    std::string line;
    bool ended = false;
    for (char c = 0; !ended;) {
        const ssize_t count = read(STDIN_FILENO, &c, 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0 || c == '\n')
            ended = true;
        else
            line += c;
    }
    tcsetattr(STDIN_FILENO, TCSADRAIN, &gEchoing);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        sigaction(kEndingSignals[i], &before[i], nullptr);
    [[maybe_unused]] const ssize_t newline = write(STDERR_FILENO, "\n", 1);
    return line;
}

}  // namespace installer
