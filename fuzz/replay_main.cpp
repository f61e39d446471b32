// The fuzz targets without libFuzzer, for every test run: each file of the
// given directories is fed to the target, then inputs made by flipping,
// inserting and dropping bytes of them, until the time is up. Coverage
// does not steer the changes here; scripts/fuzz runs the targets under
// libFuzzer for that.
//
//   TARGET [--seconds=N] [--seed=N] DIRECTORY...
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

std::vector<Input> readInputs(const std::vector<std::string>& directories) {
    std::vector<Input> inputs;
    for (const std::string& directory : directories) {
        if (!std::filesystem::is_directory(directory)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream stream(entry.path(), std::ios::binary);
            inputs.emplace_back(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        }
    }
    return inputs;
}

void run(const Input& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

Input mutated(Input input, std::mt19937_64& random) {
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < changes; ++i) {
        const std::size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 4) {
            case 0: if (!input.empty()) input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
            case 1: if (!input.empty()) input[at] = static_cast<std::uint8_t>(random()); break;
            case 2: input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
            default: if (!input.empty()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(at)); break;
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 0;
    std::uint64_t seed = 1;
    std::vector<std::string> directories;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--seconds=", 0) == 0) seconds = std::atof(argument.c_str() + 10);
        else if (argument.rfind("--seed=", 0) == 0) seed = std::strtoull(argument.c_str() + 7, nullptr, 10);
        else directories.push_back(argument);
    }
    const std::vector<Input> inputs = readInputs(directories);
    for (const Input& input : inputs) run(input);
    std::mt19937_64 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = inputs.size();
    while (!inputs.empty() && std::chrono::steady_clock::now() < end) {
        run(mutated(inputs[random() % inputs.size()], random));
        ++runs;
    }
    std::printf("%llu inputs run\n", static_cast<unsigned long long>(runs));
    return 0;
}
