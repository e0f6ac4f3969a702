// publish-manifest: writes the update manifest of a product folder, so that
// the folder can be served as the product's update folder.
#include <cstring>
#include <iostream>

#include "manifest_writer.h"

namespace {

int Usage()
{
    std::cerr << "usage: publish-manifest [--key KEY] PRODUCT_FOLDER\n"
                 "Writes PRODUCT_FOLDER/Resources/KEY.ini listing every file of the folder.\n"
                 "KEY defaults to " PRODUCT_KEY ".\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string key = PRODUCT_KEY;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc)
            key = argv[++i];
        else if (argv[i][0] != '-' && folder == nullptr)
            folder = argv[i];
        else
            return Usage();
    }
    if (folder == nullptr || key.empty())
        return Usage();
    try {
        std::cout << installer::PublishManifest(folder, key).string() << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "publish-manifest: " << error.what() << '\n';
        return 1;
    }
}
