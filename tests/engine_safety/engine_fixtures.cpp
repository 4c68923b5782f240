/*
 * Makes the test pictures through the libpng oracle, compares their decoded pixels, and starts the
 * engine as a child process, as another user from a copy when a uid is given. `run_core` sets
 * fanotify permission marks on the watched file and its folder before the engine starts, then
 * loops: `interfere` answers each pending access and, at the moment `is_the_moment` picks, runs
 * the act while the engine's access is still unanswered. All three share one `watch`, whose
 * `acted` flag lets the act run at most once. Between passes `waitpid` with WNOHANG checks for the
 * end, and the deadline kills the engine.
 */
#include "tests/engine_safety/engine_fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace engine_fixtures {

// PNG colour type 2 is truecolour RGB, so each row holds width * 3 bytes and pixel x starts at
// byte x * 3; the size_t widening keeps that product from wrapping in 32 bits.
bytes rgb_png(std::uint32_t width, std::uint32_t height,
              const std::function<rgb(std::uint32_t x, std::uint32_t y)>& pixel) {
    libpng_oracle::image_recipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.color_type = 2;
    for (std::uint32_t y = 0; y < height; ++y) {
        bytes row(std::size_t {width} * 3);
        for (std::uint32_t x = 0; x < width; ++x) {
            const rgb colour = pixel(x, y);
            std::copy(colour.begin(), colour.end(), row.begin() + std::ptrdiff_t {x} * 3);
        }
        recipe.rows.push_back(row);
    }
    return libpng_oracle::write_png(recipe);
}

// The seed is scrambled once, and each pixel then takes one linear congruential step. Because
// `state` is captured by reference, the picture depends on `rgb_png` calling `pixel` in row order.
// Red keeps three bits, for eight levels in steps of 32: (state >> 24) & 7 == 5 gives 160.
bytes noisy_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    return rgb_png(width, height, [&state](std::uint32_t x, std::uint32_t y) {
        state = state * 1664525u + 1013904223u;
        return rgb {static_cast<std::uint8_t>(((state >> 24) & 0x7) * 32), static_cast<std::uint8_t>((x + y) & 0xFF),
                    static_cast<std::uint8_t>(y & 0xF0)};
    });
}

// Decoding to 8-bit RGBA makes two files comparable whatever colour type or bit depth each was
// stored with.
std::optional<libpng_oracle::decoded> pixels_of(const bytes& file) {
    return libpng_oracle::read_png(file, libpng_oracle::read_as::rgba8);
}

void expect_optimised(const bytes& now, const bytes& before, const std::string& where) {
    EXPECT_LT(now.size(), before.size()) << where << " was optimised";
    const auto after = pixels_of(now);
    ASSERT_TRUE(after.has_value()) << where << " is not a whole PNG";
    EXPECT_EQ(after->rows, pixels_of(before)->rows) << where;
}

namespace {

// The build tree may lie in a folder another user cannot reach (a clone in a 0700 temporary
// folder): the engine runs as that user from a copy in a folder anyone may enter, made once for
// the test program and removed with it.
class engine_copy {
public:
    engine_copy() {
        EXPECT_EQ(chmod(folder_.path().c_str(), 0755), 0);
        test_support::write_file(path_, test_support::read_file(core_program));
        EXPECT_EQ(chmod(path_.c_str(), 0755), 0);
    }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    test_support::temp_folder folder_;
    // Declared after `folder_`, so the folder exists before its path is joined.
    std::string path_ = folder_ / "core";
};

const std::string& engine_for(std::optional<uid_t> uid) {
    if (!uid) return core_program;
    // Built on the first call that names a uid and destroyed at program exit, which removes the
    // copy with its folder.
    static const engine_copy copy;
    return copy.path();
}

}  // namespace

pid_t start_core(const std::vector<std::string>& args, std::optional<uid_t> uid) {
    const std::string& program = engine_for(uid);
    std::vector<char*> argv;
    // argv is built before the fork; its pointers stay valid because `program` and `args` outlive
    // the exec.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The group is dropped first, since after setuid the process may no longer change it. Exit
        // code 126 means dropping the ids failed, and 127 means the exec failed.
        if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

namespace {

constexpr int poll_ms = 5;

// The watch over one file: the engine's accesses to it, and to new files in its folder.
struct watch {
    // The fanotify descriptor, or -1 when there is nothing to interfere with.
    int events = -1;
    // The watched file's device and inode as they were before the run, so that a new file renamed
    // over the same name does not count as the file.
    struct stat file {};
    int reads = 0;
    bool acted = false;
};

// True when the access the engine is held at is the moment to act.
bool is_the_moment(watch& w, const interference& during, const fanotify_event_metadata& event) {
    struct stat st {};
    if (event.fd < 0 || fstat(event.fd, &st) != 0) return false;
    // With `same` false, the && chain stops before `++w.reads`, so only accesses to the watched
    // file itself are counted; the second of them is the moment.
    const bool same = st.st_dev == w.file.st_dev && st.st_ino == w.file.st_ino;
    switch (during.when) {
        case moment::opened: return same && (event.mask & FAN_OPEN_PERM) != 0;
        case moment::read_again: return same && (event.mask & FAN_ACCESS_PERM) != 0 && ++w.reads == 2;
        // Only the folder carries FAN_EVENT_ON_CHILD, so a different regular file being opened
        // there is a new file beside the watched one.
        case moment::writing: return !same && S_ISREG(st.st_mode) && (event.mask & FAN_OPEN_PERM) != 0;
    }
    return false;
}

// Answers every access that is pending; the engine's access at the moment is held until `act`
// has run.
void interfere(watch& w, pid_t pid, const interference& during) {
    pollfd ready {w.events, POLLIN, 0};
    if (poll(&ready, 1, poll_ms) <= 0) return;
    alignas(fanotify_event_metadata) char buffer[4096];
    ssize_t got = read(w.events, buffer, sizeof buffer);
    for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); got > 0 && FAN_EVENT_OK(event, got);
         event = FAN_EVENT_NEXT(event, got)) {
        if (event->pid == pid && !w.acted && is_the_moment(w, during, *event)) {
            // The act's own accesses must not wait for an answer from this thread.
            (void)fanotify_mark(w.events, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
            during.act();
            w.acted = true;
        }
        // Every event gets an answer, including the held one once the act has run; an unanswered
        // event would block the engine.
        const fanotify_response allow {event->fd, FAN_ALLOW};
        (void)write(w.events, &allow, sizeof allow);
        if (event->fd >= 0) close(event->fd);
    }
}

// "/t/x/a.png" gives "/t/x"; a path with no '/' comes back whole, since rfind returns npos.
std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

bool can_interfere() {
    const int events = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (events < 0) return false;
    close(events);
    return true;
}

run_outcome run_core(const std::vector<std::string>& args, const std::optional<interference>& during,
                     std::optional<uid_t> uid, std::chrono::seconds deadline) {
    watch w;
    if (during) {
        // FAN_NONBLOCK keeps `read` from blocking when `poll` reported readiness but no event is
        // left.
        w.events = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
        (void)stat(during->watched.c_str(), &w.file);
        (void)fanotify_mark(w.events, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ACCESS_PERM, AT_FDCWD, during->watched.c_str());
        (void)fanotify_mark(w.events, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                            folder_of(during->watched).c_str());
    }
    const int events = w.events;
    const pid_t pid = start_core(args, uid);
    run_outcome outcome;
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (!outcome.ended) {
        if (events >= 0) {
            interfere(w, pid, *during);
            outcome.interfered = w.acted;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
        }
        if (waitpid(pid, &status, WNOHANG) == pid) outcome.ended = true;
        if (!outcome.ended && std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            (void)waitpid(pid, &status, 0);
            break;
        }
    }
    if (events >= 0) close(events);
    // `exit_code` stays -1 when the engine was killed at the deadline or ended by a signal.
    if (outcome.ended && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

bool as_user(uid_t uid, const std::function<bool()>& act) {
    const pid_t pid = fork();
    // The act runs in a child, so the test process keeps its own ids.
    if (pid == 0) {
        if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
        _exit(act() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace engine_fixtures
