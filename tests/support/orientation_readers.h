// How the readers that turn a picture by its metadata show each file: Pillow (the orientation
// its getexif finds, as ImageOps.exif_transpose turns by it), ImageMagick (identify's
// %[orientation], what -auto-orient turns by) and exiftool (the Orientation it reports). Each
// reader runs once over all the files, as a child process; a reader that is not installed reads
// nothing. A file a reader cannot read at all reads as `unreadable`.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orientation_readers {

// The orientation a reader shows a file in: 1 also where it finds none, or a value outside
// 1..8, since it then turns nothing.
constexpr int unreadable = 0;

struct shown {
    std::optional<int> pillow;
    std::optional<int> imagemagick;
    std::optional<int> exiftool;
    bool operator==(const shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const shown& s);

// One reading per path, in order; readers that are missing, or whose output cannot be matched
// to the paths, leave their field empty in every reading.
[[nodiscard]] std::vector<shown> read_orientations(const std::vector<std::string>& paths);

// Pillow, ImageMagick and exiftool all run here.
[[nodiscard]] bool all_readers_available();

}  // namespace orientation_readers
