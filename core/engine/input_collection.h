// Turning the input paths of the command line into the run's input list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct input_list {
    std::vector<std::string> files;         // every entry, in the order it was found
    // Per entry, by index into `origins`: how it is reached when its turn comes, as it was when
    // the command line was read. A file argument is reached in the folder its path led to then,
    // and followed as a link only when it was one then (the user's choice), to the file it led
    // to then; a folder walk's entry is reached below the folder named, taken only as the walk
    // found it, never through a link. Every worker holds a copy of the list: the entries of one
    // walk, and files named in one folder, share one origin.
    std::vector<std::uint32_t> origin_of;
    std::vector<platform::input_origin> origins;
    std::uint32_t folder_entry_count = 0;   // entries yielded by all folder walks together
    bool bad_path_seen = false;             // some path was neither a regular file nor a folder
    bool entry_skipped = false;             // a walk met a folder it could not list (no
                                            // permission, a path too long for the system)
    bool folder_refused = false;            // a folder named through another user's link to a
                                            // folder not that user's: it is not walked

    void add(std::string path, const platform::input_origin& origin);
    [[nodiscard]] const platform::input_origin& origin(std::size_t entry) const { return origins[origin_of[entry]]; }
};

// Each path is examined once, here, before any file is worked on. A regular file is taken as
// written; a folder contributes every entry of a recursive, depth-first walk (files, links and
// sub-folders alike, links not followed; a sub-folder that cannot be listed is an entry whose
// own entries are missing, and sets `entry_skipped`); any other path only sets `bad_path_seen`.
// One object of the file system is one entry, however many paths name it (twice, through a
// link, a file named beside its folder): the first of them in command-line order, the walk's
// order within a folder, is the one kept. An entry that will fail without a look at its turn
// (another user's link) takes the place of nothing.
[[nodiscard]] input_list collect_inputs(const std::vector<std::string>& paths);

// Threads per image once the inputs are known: a run over several images gives each image one
// thread and spreads the images over the workers instead.
[[nodiscard]] std::uint8_t image_threads_for_run(std::uint8_t image_threads, std::uint32_t file_argument_count,
                                                 std::uint32_t folder_entry_count);
