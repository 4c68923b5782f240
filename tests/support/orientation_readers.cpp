/*
 * Runs each installed orientation reader once, as a child process over all the given paths, and
 * turns its output into one number per path. lines_of parses each reader's output line by line.
 * read_orientations then merges the three results by position, so a reader's lines must come in
 * the order of the paths. A reader's output counts only if the program is executable, exits with 0
 * and prints exactly one line per path.
 */
#include "tests/support/orientation_readers.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "tests/support/process.h"

namespace orientation_readers {

namespace {

constexpr const char* python = "/usr/bin/python3";
constexpr const char* identify = "/usr/bin/identify";
constexpr const char* exiftool = "/usr/bin/exiftool";

// Keeps 2..8 and turns every other value into 1, including the 0 strtol gives for a line it cannot
// parse. The Pillow parser checks for unreadable before calling this, so this function never
// returns it.
int as_shown(long value) { return value >= 2 && value <= 8 ? static_cast<int>(value) : 1; }

// Reads one line per path from `output`; nothing when the count differs.
template <typename Parse>
std::optional<std::vector<int>> lines_of(const std::string& output, std::size_t count, Parse parse) {
    std::istringstream lines(output);
    std::vector<int> values;
    // One extra or missing line, such as a stray warning, discards the reader's whole output
    // instead of shifting readings onto the wrong files.
    for (std::string line; std::getline(lines, line);) values.push_back(parse(line));
    if (values.size() != count) return std::nullopt;
    return values;
}

std::optional<std::vector<int>> as_pillow_reads(const std::vector<std::string>& paths) {
    if (access(python, X_OK) != 0) return std::nullopt;
    // Tag 274 is the Exif Orientation tag. A file without it prints 1, and a file Pillow cannot
    // open prints the word that the parser turns into unreadable.
    const char* script = R"(
import sys, warnings
from PIL import Image
warnings.simplefilter("ignore")  # damaged Exif data is read as far as it goes
for path in sys.argv[1:]:
    try:
        print(Image.open(path).getexif().get(274, 1))
    except Exception:
        print("unreadable")
)";
    std::vector<std::string> args = {"-c", script};
    args.insert(args.end(), paths.begin(), paths.end());
    const test_support::process_result r = test_support::run_process(python, args);
    if (r.exit_code != 0) return std::nullopt;
    return lines_of(r.output, paths.size(), [](const std::string& line) {
        return line == "unreadable" ? unreadable : as_shown(std::strtol(line.c_str(), nullptr, 10));
    });
}

std::optional<std::vector<int>> as_imagemagick_reads(const std::vector<std::string>& paths) {
    if (access(identify, X_OK) != 0) return std::nullopt;
    // ImageMagick's names of orientations 1..8.
    static constexpr std::array<std::string_view, 8> names = {"TopLeft",  "TopRight", "BottomRight", "BottomLeft",
                                                              "LeftTop",  "RightTop", "RightBottom", "LeftBottom"};
    // The format ends in a newline so that each file gives one line for lines_of.
    std::vector<std::string> args = {"-quiet", "-format", "%[orientation]\n"};
    args.insert(args.end(), paths.begin(), paths.end());
    const test_support::process_result r = test_support::run_process(identify, args);
    if (r.exit_code != 0) return std::nullopt;
    return lines_of(r.output, paths.size(), [](const std::string& line) {
        // Position i in names stands for orientation i + 1, so "TopLeft" gives 1 and "LeftBottom"
        // gives 8.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (line == names[i]) return as_shown(static_cast<long>(i + 1));
        }
        return 1;  // "Undefined"
    });
}

std::optional<std::vector<int>> as_exiftool_reads(const std::vector<std::string>& paths) {
    if (access(exiftool, X_OK) != 0) return std::nullopt;
    // One tab-separated line per file, "-" where it finds no orientation; warnings silenced.
    std::vector<std::string> args = {"-q", "-q", "-m", "-n", "-T", "-Orientation"};
    args.insert(args.end(), paths.begin(), paths.end());
    const test_support::process_result r = test_support::run_process(exiftool, args);
    if (r.exit_code != 0) return std::nullopt;
    return lines_of(r.output, paths.size(), [](const std::string& line) {
        // A "-" means exiftool found no orientation, which is shown as 1.
        return line == "-" ? 1 : as_shown(std::strtol(line.c_str(), nullptr, 10));
    });
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const shown& s) {
    // An empty reading is printed as '-', for example "Pillow 6, ImageMagick -, exiftool 1".
    const auto field = [&](const char* name, const std::optional<int>& v) {
        out << name << ' ';
        if (v) {
            out << *v;
        } else {
            out << '-';
        }
    };
    field("Pillow", s.pillow);
    field(", ImageMagick", s.imagemagick);
    field(", exiftool", s.exiftool);
    return out;
}

std::vector<shown> read_orientations(const std::vector<std::string>& paths) {
    std::vector<shown> readings(paths.size());
    // With no paths, no child process is started.
    if (paths.empty()) return readings;
    const auto pillow = as_pillow_reads(paths);
    const auto imagemagick = as_imagemagick_reads(paths);
    const auto exif_tool = as_exiftool_reads(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (pillow) readings[i].pillow = (*pillow)[i];
        if (imagemagick) readings[i].imagemagick = (*imagemagick)[i];
        if (exif_tool) readings[i].exiftool = (*exif_tool)[i];
    }
    return readings;
}

bool all_readers_available() {
    // Pillow is checked by running an import, since an executable interpreter does not prove that
    // Pillow is installed.
    return access(identify, X_OK) == 0 && access(exiftool, X_OK) == 0 &&
           test_support::run_process(python, {"-c", "import PIL.ImageOps"}).exit_code == 0;
}

}  // namespace orientation_readers
