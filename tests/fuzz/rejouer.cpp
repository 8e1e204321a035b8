// Replays fuzz inputs without libFuzzer, for `make test`: every file named on
// the command line, and every file of every folder named, is given once to
// the target. A crash or a sanitizer report fails the run, so an input that
// once broke the program stays fixed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> fichiers;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const auto& entree : fs::directory_iterator(argv[i]))
                if (entree.is_regular_file()) fichiers.push_back(entree.path());
        } else {
            fichiers.emplace_back(argv[i]);
        }
    }
    std::sort(fichiers.begin(), fichiers.end());
    for (const auto& chemin : fichiers) {
        std::ifstream f(chemin, std::ios::binary);
        std::string octets((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!f.good() && !f.eof()) {
            std::fprintf(stderr, "illisible : %s\n", chemin.c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size());
    }
    std::printf("%zu entrées rejouées\n", fichiers.size());
    // No input at all is a mistake in the corpus path, not a pass.
    return fichiers.empty() ? 1 : 0;
}
