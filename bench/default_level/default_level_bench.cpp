// One or two builds of `core` at their default settings over a mixed set of real files, as a
// user runs it: one process over a fresh copy of the set's folder, timed as a whole, its peak
// memory read from the child's resource usage. With two builds (the first the "before", the
// second the "after") it prints, per file, the bytes each left behind, flags every file the
// second leaves larger than the first, and totals bytes per kind of file.
//
//   default_level_bench [--per-file] [--large-photo] [--add FOLDER]... [--keep FOLDER] [CORE [CORE]]
//
// Without a CORE the tree's own build runs. `--add` adds every PNG and JPEG file under FOLDER
// (documentation screenshots that are not installed, say). `--large-photo` adds a 36-megapixel
// photo-like PNG written by Pillow (noise over its top third, one flat colour below), whose
// exact and lossy encodings come close: the case where the exact side's work is the most to
// lose. `--per-file` also runs each build
// once per file, for the processor time each file takes. `--keep` writes the set into FOLDER (which must
// not exist) and leaves it there, to run other tools over the same files. The set: screenshots, plots and diagrams from
// Debian's documentation packages, icons, wallpapers, photographs (a camera-like JPEG made in
// code, and its decode saved as PNG by Pillow), the JPEG wallpapers, and animations (Debian's
// gnome-icon-theme spinner sheets in RGBA and palette form, a sprite moving over a pattern, two
// photograph-like ones, and an RGB one written by Pillow). A file that is not installed is named
// on standard error with the Debian package that ships it; the table starts with the count used.
// Timings on a shared machine move with its load: run the builds one after the other, twice.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/jpeg/synthetic_jpeg.h"
#include "tests/apng/apng_lossless_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

struct set_file {
    const char* path;
    const char* package;  // the Debian package that ships it
    const char* kind;
};

const set_file installed_set[] = {
    {"/usr/share/help/C/gnome-help/figures/shell-appts.png", "gnome-user-docs", "screenshot"},
    {"/usr/share/help/C/gnome-help/figures/shell-exit-expanded.png", "gnome-user-docs", "screenshot"},
    {"/usr/share/help/C/gnome-help/figures/shell-workspaces.png", "gnome-user-docs", "screenshot"},
    {"/usr/share/help/C/gnome-help/figures/screenshot-tool.png", "gnome-user-docs", "screenshot"},
    {"/usr/share/help/C/gnome-help/figures/printing-select.png", "gnome-user-docs", "screenshot"},
    {"/usr/share/help/C/gnome-help/figures/shell-activities-dash.png", "gnome-user-docs", "screenshot"},
    {"/usr/share/help/C/gnome-help/figures/nautilus-icons.png", "gnome-user-docs", "screenshot"},
    {"/usr/share/doc/nodejs/contributing/doc_img/youtube-stream-share.png", "nodejs", "screenshot"},
    {"/usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png", "nodejs", "diagram"},
    {"/usr/share/doc/nodejs/contributing/doc_img/scatter-plot.png", "nodejs", "diagram"},
    {"/usr/share/doc/python3-pip/html/topics/deps.png", "python3-pip", "diagram"},
    {"/usr/share/doc/libimage-exiftool-perl/html/overview.png", "libimage-exiftool-perl", "diagram"},
    {"/usr/share/qt6/doc/global/template/images/sprites-combined.png", "qt6-base-dev", "diagram"},
    {"/usr/share/icons/Adwaita/512x512/places/folder-pictures.png", "adwaita-icon-theme", "icon"},
    {"/usr/share/icons/Adwaita/512x512/mimetypes/image-x-generic.png", "adwaita-icon-theme", "icon"},
    {"/usr/share/icons/Adwaita/256x256/status/user-trash-full.png", "adwaita-icon-theme", "icon"},
    {"/usr/share/icons/Adwaita/48x48/places/user-home.png", "adwaita-icon-theme", "icon"},
    {"/usr/share/icons/Adwaita/48x48/places/user-trash.png", "adwaita-icon-theme", "icon"},
    {"/usr/share/icons/gnome/48x48/status/user-busy.png", "gnome-icon-theme", "icon"},
    {"/usr/share/icons/gnome/48x48/actions/document-new.png", "gnome-icon-theme", "icon"},
    {"/usr/share/icons/hicolor/256x256/apps/display-im6.q16.png", "imagemagick-6.q16", "icon"},
    {"/usr/share/icons/hicolor/48x48/apps/openjdk-17.png", "openjdk-17-jre", "icon"},
    {"/usr/share/backgrounds/xfce/xfce-stripes.png", "xfdesktop4-data", "wallpaper"},
    {"/usr/share/backgrounds/xfce/xfce-verticals.png", "xfdesktop4-data", "wallpaper"},
    {"/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png", "desktop-base", "wallpaper"},
    {"/usr/share/desktop-base/emerald-theme/grub/grub-16x9.png", "desktop-base", "wallpaper"},
    {"/usr/share/backgrounds/xfce/xfce-teal.jpg", "xfdesktop4-data", "jpeg"},
    {"/usr/share/backgrounds/xfce/xfce-blue.jpg", "xfdesktop4-data", "jpeg"},
    {"/usr/share/desktop-base/joy-theme/login/sddm-preview.jpg", "desktop-base", "jpeg"},
    {"/usr/share/desktop-base/lines-theme/login/sddm-preview.jpg", "desktop-base", "jpeg"},
};

// Debian's interpreter, where python3-pil installs Pillow.
constexpr const char* system_python = "/usr/bin/python3";

// The camera-like photograph, and its decode saved as a PNG file the way an image tool saves it.
constexpr unsigned photo_width = 3000, photo_height = 2000;
constexpr unsigned small_photo_width = 1200, small_photo_height = 800;
// The moving sprite of the APNG benchmarks.
constexpr std::uint32_t moving_side = 256, moving_frames = 50;
const char* const jpeg_to_png = "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2])\n";

// An RGB animation written by Pillow, as an animation tool writes one: a gradient that shifts a
// little every frame under a moving disc, so that every pixel changes.
constexpr const char* pillow_animation =
    "import sys\n"
    "from PIL import Image, ImageDraw\n"
    "w, h, n = 256, 256, 40\n"
    "frames = []\n"
    "for k in range(n):\n"
    "    im = Image.new('RGB', (w, h))\n"
    "    im.putdata([((x + k * 3) % 256, y, (x * y // 64 + k) % 256) for y in range(h) for x in range(w)])\n"
    "    d = ImageDraw.Draw(im)\n"
    "    d.ellipse((k * 5, 80, k * 5 + 60, 140), fill=(250, 220, 40))\n"
    "    frames.append(im)\n"
    "frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=40, loop=0)\n";

// The large photo-like PNG: seeded noise over the top third, one flat colour below.
constexpr unsigned large_photo_side = 6000;
constexpr const char* pillow_noise_third =
    "import random, sys\n"
    "from PIL import Image\n"
    "w = h = int(sys.argv[1])\n"
    "rows = h // 3\n"
    "noise = random.Random(48).randbytes(w * rows * 3)\n"
    "flat = bytes((90, 140, 200)) * (w * (h - rows))\n"
    "Image.frombytes('RGB', (w, h), noise + flat).save(sys.argv[2])\n";

struct entry {
    std::string name;  // in the set's folder
    std::string kind;
    std::uintmax_t size = 0;
};

struct run_result {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the child and its threads
    double peak_mib = 0;
    int exit_code = -1;
    std::map<std::string, std::uintmax_t> sizes;  // by file name, after the run
};

// Runs `core` over `paths` (its default switches) and waits with wait4 for its resource use.
run_result run_core(const std::string& core, const std::vector<std::string>& paths) {
    std::vector<std::string> args = {core, "-quiet", "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    run_result r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(core.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (pid > 0) wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    r.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    r.exit_code = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<std::string> copy_set(const std::string& set, const std::vector<entry>& files, const std::string& to) {
    std::vector<std::string> paths;
    for (const entry& e : files) {
        fs::copy_file(set + "/" + e.name, to + "/" + e.name);
        paths.push_back(to + "/" + e.name);
    }
    return paths;
}

// One run over a fresh copy of the whole set's folder, then the size of every file.
run_result run_over_set(const std::string& core, const std::string& set, const std::vector<entry>& files) {
    test_support::temp_folder work;
    copy_set(set, files, work.path());
    run_result r = run_core(core, {work.path()});
    for (const entry& e : files) r.sizes[e.name] = fs::file_size(work / e.name);
    return r;
}

// One run per file over a fresh copy of it: the processor seconds each took (user and system,
// all threads), which move less with the machine's load than the wall time.
std::map<std::string, double> run_per_file(const std::string& core, const std::string& set,
                                           const std::vector<entry>& files) {
    std::map<std::string, double> seconds;
    for (const entry& e : files) {
        test_support::temp_folder work;
        seconds[e.name] = run_core(core, copy_set(set, {e}, work.path())).cpu_seconds;
    }
    return seconds;
}

bool is_image_name(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".png" || ext == ".PNG" || ext == ".jpg" || ext == ".JPG" || ext == ".jpeg";
}

// The set's files as they go into its folder: name, kind, size.
class set_builder {
public:
    explicit set_builder(std::string folder) : folder_(std::move(folder)) {}

    void copy(const fs::path& from, const std::string& name, const std::string& kind) {
        fs::copy_file(from, folder_ + "/" + name);
        add(name, kind);
    }
    void write(const std::string& name, const bytes& file, const std::string& kind) {
        test_support::write_file(folder_ + "/" + name, file);
        add(name, kind);
    }
    // A file a Python script run by Pillow writes at `name` (its last argument); false when it
    // wrote none.
    bool run_pillow(const char* script, std::vector<std::string> args, const std::string& name,
                    const std::string& kind) {
        args.insert(args.begin(), {"-c", script});
        args.push_back(folder_ + "/" + name);
        if (test_support::run_process(system_python, args).exit_code != 0) return false;
        add(name, kind);
        return true;
    }
    [[nodiscard]] const std::string& folder() const { return folder_; }
    [[nodiscard]] std::vector<entry> sorted() {
        std::sort(files_.begin(), files_.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
        return files_;
    }

private:
    void add(const std::string& name, const std::string& kind) {
        files_.push_back({name, kind, fs::file_size(folder_ + "/" + name)});
    }
    std::string folder_;
    std::vector<entry> files_;
};

void add_installed(set_builder& set) {
    for (const set_file& f : installed_set) {
        if (!fs::is_regular_file(f.path)) {
            std::fprintf(stderr, "left out %s: missing (Debian package %s)\n", f.path, f.package);
            continue;
        }
        // Named by kind and by the folder above the file: some sets ship one name in each theme.
        const fs::path path = f.path;
        set.copy(path, std::string(f.kind) + "-" + path.parent_path().parent_path().filename().string() + "-" +
                           path.filename().string(),
                 f.kind);
    }
}

void add_folders(set_builder& set, const std::vector<std::string>& folders) {
    std::size_t n = 0;
    for (const std::string& folder : folders) {
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file() || !is_image_name(e.path())) continue;
            set.copy(e.path(), "added-" + std::to_string(n++) + "-" + e.path().filename().string(), "added");
        }
    }
}

void add_photographs(set_builder& set, bool pillow) {
    for (const auto& [name, w, h] : {std::tuple{"photo-camera", photo_width, photo_height},
                                     std::tuple{"photo-camera-small", small_photo_width, small_photo_height}}) {
        const bytes jpeg = synthetic_jpeg(w, h, false);
        if (jpeg.empty()) continue;
        const std::string jpeg_name = std::string(name) + ".jpg";
        set.write(jpeg_name, jpeg, "jpeg");
        if (pillow) {
            (void)set.run_pillow(jpeg_to_png, {set.folder() + "/" + jpeg_name}, std::string(name) + ".png", "photo");
        }
    }
}

void add_animations(set_builder& set, bool pillow) {
    for (const auto& a : apng_lossless::sprite_sheet_animations()) {
        set.write("animation-" + a.name + ".png", a.file, "animation");
    }
    for (const std::string& path : apng_lossless::missing_sprite_sheets()) {
        std::fprintf(stderr, "left out %s: missing (Debian package gnome-icon-theme)\n", path.c_str());
    }
    set.write("animation-moving.png", apng_lossless::moving_sprite_animation(moving_side, moving_side, moving_frames),
              "animation");
    set.write("animation-photo-still.png", apng_lossless::photo_animation(false), "animation");
    set.write("animation-photo-pan.png", apng_lossless::photo_animation(true), "animation");
    if (pillow) (void)set.run_pillow(pillow_animation, {}, "animation-pillow.png", "animation");
}

// Builds the set's folder; returns its entries.
std::vector<entry> build_set(const std::string& folder, const std::vector<std::string>& added, bool large_photo) {
    set_builder set(folder);
    add_installed(set);
    add_folders(set, added);
    const bool pillow = test_support::run_process(system_python, {"-c", "import PIL"}).exit_code == 0;
    if (!pillow) std::fprintf(stderr, "left out the PNG photographs and Pillow's animation: no Pillow (python3-pil)\n");
    add_photographs(set, pillow);
    add_animations(set, pillow);
    if (large_photo && (!pillow || !set.run_pillow(pillow_noise_third, {std::to_string(large_photo_side)},
                                                   "photo-noise-third.png", "photo"))) {
        std::fprintf(stderr, "left out the large photo-like PNG: Pillow (python3-pil) wrote none\n");
    }
    return set.sorted();
}

// The command line.
struct options {
    bool per_file = false;
    bool large_photo = false;
    std::string kept;
    std::vector<std::string> added;
    std::vector<std::string> cores;
};

std::optional<options> read_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--per-file") == 0) {
            o.per_file = true;
        } else if (std::strcmp(argv[i], "--large-photo") == 0) {
            o.large_photo = true;
        } else if (std::strcmp(argv[i], "--add") == 0 && i + 1 < argc) {
            o.added.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
            o.kept = argv[++i];
        } else {
            o.cores.emplace_back(argv[i]);
        }
    }
    if (o.cores.empty()) o.cores.emplace_back(CORE_PROGRAM);
    if (o.cores.size() > 2) return std::nullopt;
    return o;
}

// What each build made of the set: one run over its folder, and the per-file times if asked.
struct measured {
    std::vector<run_result> runs;
    std::vector<std::map<std::string, double>> seconds;
};

bool grew(const measured& m, const std::string& name) {
    return m.runs.size() == 2 && m.runs[1].sizes.at(name) > m.runs[0].sizes.at(name);
}

// The bytes each build left of every file, with its time when measured, and the totals by kind.
void print_files(const std::vector<entry>& files, const measured& m) {
    std::printf("\n%-56s %10s", "file", "input");
    for (std::size_t c = 0; c < m.runs.size(); ++c) {
        std::printf(" %10s%s", ("build " + std::to_string(c + 1)).c_str(), m.seconds.empty() ? "" : "    cpu s");
    }
    std::printf("\n");
    std::map<std::string, std::vector<std::uintmax_t>> by_kind;
    for (const entry& e : files) {
        std::printf("%-56s %10ju", e.name.c_str(), e.size);
        std::vector<std::uintmax_t>& kind = by_kind[e.kind];
        kind.resize(1 + m.runs.size(), 0);
        kind[0] += e.size;
        for (std::size_t c = 0; c < m.runs.size(); ++c) {
            const std::uintmax_t size = m.runs[c].sizes.at(e.name);
            kind[1 + c] += size;
            std::printf(" %10ju", size);
            if (!m.seconds.empty()) std::printf(" %8.2f", m.seconds[c].at(e.name));
        }
        std::printf("%s\n", grew(m, e.name) ? "  LARGER" : "");
    }
    std::printf("\n%-56s %10s\n", "kind", "input");
    for (const auto& [kind, sizes] : by_kind) {
        std::printf("%-56s", kind.c_str());
        for (const std::uintmax_t size : sizes) std::printf(" %10ju", size);
        std::printf("\n");
    }
}

void print_runs(const std::vector<entry>& files, std::uintmax_t input, const measured& m) {
    std::printf("\n%-10s %12s %9s %9s %9s %10s %5s\n", "build", "bytes", "out/in", "seconds", "cpu s", "peak MiB",
                "exit");
    for (std::size_t c = 0; c < m.runs.size(); ++c) {
        std::uintmax_t total = 0;
        for (const auto& [name, size] : m.runs[c].sizes) total += size;
        std::printf("%-10zu %12ju %8.2f%% %9.2f %9.2f %10.1f %5d\n", c + 1, total,
                    100.0 * double(total) / double(input), m.runs[c].seconds, m.runs[c].cpu_seconds, m.runs[c].peak_mib,
                    m.runs[c].exit_code);
    }
    if (m.runs.size() != 2) return;
    const auto larger = std::count_if(files.begin(), files.end(), [&](const entry& e) { return grew(m, e.name); });
    std::printf("\nbuild 2 / build 1: wall time %.2f, cpu time %.2f; files larger after: %td\n",
                m.runs[1].seconds / m.runs[0].seconds, m.runs[1].cpu_seconds / m.runs[0].cpu_seconds, larger);
    if (m.seconds.empty()) return;
    // Where the second build's time goes: files it leaves as the first did, and the others.
    double same[2] = {0, 0};
    double changed[2] = {0, 0};
    std::size_t changed_files = 0;
    for (const entry& e : files) {
        const bool differs = m.runs[1].sizes.at(e.name) != m.runs[0].sizes.at(e.name);
        if (differs) ++changed_files;
        for (std::size_t c = 0; c < 2; ++c) (differs ? changed : same)[c] += m.seconds[c].at(e.name);
    }
    std::printf("cpu seconds one file at a time: %zu files whose bytes changed %.2f -> %.2f, the other %zu "
                "%.2f -> %.2f\n",
                changed_files, changed[0], changed[1], files.size() - changed_files, same[0], same[1]);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<options> o = read_options(argc, argv);
    if (!o) {
        std::fprintf(stderr,
                     "usage: default_level_bench [--per-file] [--large-photo] [--add FOLDER]... [--keep FOLDER]\n"
                     "                           [CORE [CORE]]\n");
        return 2;
    }
    test_support::temp_folder temporary;
    const std::string set = o->kept.empty() ? temporary.path() : o->kept;
    if (!o->kept.empty() && !fs::create_directory(o->kept)) {
        std::fprintf(stderr, "%s exists or cannot be made\n", o->kept.c_str());
        return 2;
    }
    const std::vector<entry> files = build_set(set, o->added, o->large_photo);
    std::uintmax_t input = 0;
    for (const entry& e : files) input += e.size;
    std::printf("%zu files, %ju bytes\n", files.size(), input);
    for (std::size_t c = 0; c < o->cores.size(); ++c) std::printf("build %zu: %s\n", c + 1, o->cores[c].c_str());

    measured m;
    for (const std::string& core : o->cores) {
        m.runs.push_back(run_over_set(core, set, files));
        if (o->per_file) m.seconds.push_back(run_per_file(core, set, files));
    }
    print_files(files, m);
    print_runs(files, input, m);
    return 0;
}
