// Reading the command line into the option record, and the record's checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/command_line.h"
#include "core/records/default_flags.h"
#include "core/records/image_context.h"

namespace {

// Keeps the parse result next to the flag record it wrote into, so a test can check both the
// outcome and the settings the switches changed.
struct parsed {
    command_line line;
    default_flags flags;
};

// Fills the flags with their defaults for the given hardware thread count, then builds an argv
// with a leading program name as main receives it. The strings in args live until the function
// returns, so the c_str pointers stay valid through the parse.
parsed parse(std::vector<std::string> args, unsigned hardware_threads = 8) {
    parsed p;
    default_flags_init(p.flags, hardware_threads);
    std::vector<const char*> argv {"core"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    p.line = parse_command_line(static_cast<int>(argv.size()), argv.data(), p.flags);
    return p;
}

// A row without a value must be refused, and any other row must succeed with that value. Traced
// from the rows: "80x" stops at the x and gives 80, "" and "abc" succeed with 0, and leading
// blanks or a sign are accepted. Leading zeros do not count against the range, but anything
// outside the 32-bit signed range fails.
TEST(switch_number, reads_like_atoi_and_refuses_overflow) {
    struct row {
        const char* text;
        std::optional<std::int64_t> value;
    };
    const row rows[] = {
        {"80", 80},
        {"80x", 80},
        {"", 0},
        {"abc", 0},
        {"  42", 42},
        {"\t\n7", 7},
        {"+15", 15},
        {"-5", -5},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},
        {"0000000000000000000000000090", 90},
        {"2147483648", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-2147483649", std::nullopt},
    };
    for (const row& r : rows) {
        // -999 is only a marker. It is compared only when the read succeeded, so what a failed
        // read leaves in value is never checked.
        std::int64_t value = -999;
        bool ok = read_switch_number(r.text, value);
        EXPECT_EQ(ok, r.value.has_value()) << '"' << r.text << '"';
        if (r.value && ok) {
            EXPECT_EQ(value, *r.value) << '"' << r.text << '"';
        }
    }
}

// Every row still gives a run: a value out of range only sets value_out_of_range and does not stop
// the parse. From the rows, -q takes 1 to 100, -resize 24 to 4096 and -process 0 to 4. A trailing
// non-digit is accepted, while an empty or non-numeric -q reads as 0 and is out of range.
TEST(command_line, numeric_switch_ranges) {
    struct row {
        const char* arg;
        bool valid;
    };
    const row rows[] = {
        {"-q=1", true},
        {"-q=100", true},
        {"-q=0", false},
        {"-q=101", false},
        {"-q=abc", false},
        {"-q=", false},
        {"-q=80x", true},
        {"-q=-80", false},
        {"-resize=24", true},
        {"-resize=4096", true},
        {"-resize=23", false},
        {"-resize=4097", false},
        {"-process=0", true},
        {"-process=4", true},
        {"-process=5", false},
        {"-process=-1", false},
        // 4294967376 wraps to 80 in 32 bits: it must be out of range, not 80.
        {"-q=4294967376", false},
        {"-resize=99999999999", false},
    };
    for (const row& r : rows) {
        parsed p = parse({r.arg});
        EXPECT_EQ(p.line.outcome, parse_outcome::run) << r.arg;
        EXPECT_EQ(p.line.value_out_of_range, !r.valid) << r.arg;
    }
}

// Switches are applied in order, each overwriting its field. So -nostrip undoes -strip, -png-s3
// beats -png-s1, and the last -q= wins. Giving any -q= clears quality_not_given.
TEST(command_line, later_switch_overrides_earlier) {
    parsed p = parse({"-strip", "-nostrip", "-png-s1", "-png-s3", "-q=30", "-q=70"});
    EXPECT_EQ(p.flags.strip_level, 0);
    EXPECT_EQ(p.flags.png_level, 3);
    EXPECT_EQ(p.flags.quality, 70);
    EXPECT_FALSE(p.flags.quality_not_given);
}

// A bare -q turns verbose off and leaves the quality unset. -q=55 sets the quality and leaves
// verbose at its default of on.
TEST(command_line, q_alone_is_quiet_and_q_equals_is_quality) {
    parsed quiet = parse({"-q"});
    EXPECT_FALSE(quiet.flags.verbose);
    EXPECT_TRUE(quiet.flags.quality_not_given);
    parsed quality = parse({"-q=55"});
    EXPECT_TRUE(quality.flags.verbose);
    EXPECT_EQ(quality.flags.quality, 55);
}

// Whichever comes first, -help/-h or an unknown switch, decides the outcome. Arguments after it
// are not read, so a -bogus that follows -help is never reported.
TEST(command_line, reading_stops_at_help_or_unknown_switch) {
    EXPECT_EQ(parse({"a.png", "-help", "-bogus"}).line.outcome, parse_outcome::help);
    EXPECT_EQ(parse({"-h"}).line.outcome, parse_outcome::help);
    EXPECT_EQ(parse({"-bogus", "-help"}).line.outcome, parse_outcome::unknown_switch);
    // Switches are compared whole and case-sensitively.
    EXPECT_EQ(parse({"-png-s5"}).line.outcome, parse_outcome::unknown_switch);
    EXPECT_EQ(parse({"-Lossless"}).line.outcome, parse_outcome::unknown_switch);
    EXPECT_EQ(parse({"-preview-"}).line.outcome, parse_outcome::unknown_switch);
}

// Empty strings and names without a leading dash are paths, kept in order with the empty one
// included. "-l" is a switch, so three of the four arguments are counted.
TEST(command_line, every_non_switch_argument_is_an_input_path) {
    parsed p = parse({"a.png", "", "-l", "b"});
    EXPECT_EQ(p.line.file_argument_count, 3u);
    EXPECT_EQ(p.line.input_paths, (std::vector<std::string> {"a.png", "", "b"}));
}

// "--" ends the switches: a file named "-resize=24.png" that a shell pattern puts on the line is
// read as a file, not as a switch that would resize every other picture.
TEST(command_line, double_dash_ends_the_switches) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> paths;
        std::uint16_t resize_target;
        bool verbose;
        parse_outcome outcome;
    };
    const row rows[] = {
        {"names_after_it_are_paths", {"-q", "--", "-resize=24.png", "b.png"}, {"-resize=24.png", "b.png"}, 0, false,
         parse_outcome::run},
        {"switches_before_it_still_apply", {"-resize=100", "--", "a.png"}, {"a.png"}, 100, true, parse_outcome::run},
        {"a_second_one_is_a_path", {"--", "--", "-h"}, {"--", "-h"}, 0, true, parse_outcome::run},
        {"alone_it_gives_no_path", {"--"}, {}, 0, true, parse_outcome::run},
        {"without_it_a_dash_name_is_a_switch", {"-resize=24.png", "b.png"}, {"b.png"}, 24, true,
         parse_outcome::run},
        {"help_before_it_still_ends_the_run", {"-h", "--", "a.png"}, {}, 0, true, parse_outcome::help},
        {"an_unknown_switch_before_it_still_fails", {"-x", "--", "a.png"}, {}, 0, true,
         parse_outcome::unknown_switch},
    };
    // After help or an unknown switch only the outcome is compared; paths and flags are checked
    // for runs alone.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        parsed p = parse(r.args);
        EXPECT_EQ(p.line.outcome, r.outcome);
        if (r.outcome != parse_outcome::run) continue;
        EXPECT_EQ(p.line.input_paths, r.paths);
        EXPECT_EQ(p.line.file_argument_count, r.paths.size());
        // resize_target stays 0 when no -resize applies, including when the only -resize-like name
        // comes after "--".
        EXPECT_EQ(p.flags.resize_target, r.resize_target);
        EXPECT_EQ(p.flags.verbose, r.verbose);
    }
}

// One line sets every flag switch. -jpg-s2 sets only the JPEG level, so the PNG level keeps its
// not-given marker. -notime sets keep_mtime, and -quiet turns verbose off as a bare -q does.
TEST(command_line, switch_table_sets_its_fields) {
    parsed p = parse({"-preview", "-preview-original", "-preview-check", "-jpg-s2", "-lossless", "-resize=300",
                      "-srgb", "-rotate", "-strip", "-process=3", "-noalpha", "-notime", "-no-png", "-no-jpeg",
                      "-no-apng", "-no-webp", "-quiet"});
    const default_flags& f = p.flags;
    EXPECT_TRUE(f.preview && f.preview_original && f.preview_check);
    EXPECT_EQ(f.jpeg_level, 2);
    EXPECT_EQ(f.png_level, png_level_not_given);
    EXPECT_TRUE(f.lossless);
    EXPECT_EQ(f.resize_target, 300);
    EXPECT_TRUE(f.to_srgb && f.rotate);
    EXPECT_EQ(f.strip_level, 2);
    EXPECT_EQ(f.process_level, 3);
    EXPECT_TRUE(f.no_alpha && f.keep_mtime);
    EXPECT_FALSE(f.png_enabled || f.jpeg_enabled || f.apng_enabled || f.webp_enabled || f.verbose);
}

// Traced from the table: at process level 4, workers and image threads both equal the hardware
// count kept within 2 to 32, so 0 or 1 hardware threads give 2 and 64 give 32. Level 3 gives 2
// workers and level 2 one worker, each with the hardware count per image. Levels 1 and 0 give one
// of each.
TEST(validate_flags, workers_and_threads_by_process_level) {
    struct row {
        unsigned hardware;
        int process_level;
        int workers;
        int image_threads;
    };
    const row rows[] = {
        {8, 4, 8, 8}, {64, 4, 32, 32}, {1, 4, 2, 2}, {0, 4, 2, 2},
        {8, 3, 2, 8}, {8, 2, 1, 8},    {8, 1, 1, 1}, {8, 0, 1, 1},
    };
    for (const row& r : rows) {
        default_flags f;
        default_flags_init(f, r.hardware);
        // The level is written straight into the record between init and validation, so
        // validate_flags alone derives the counts from it.
        f.process_level = static_cast<std::uint8_t>(r.process_level);
        EXPECT_EQ(validate_flags(f), 0);
        EXPECT_EQ(f.file_workers, r.workers) << r.hardware << " threads, level " << r.process_level;
        EXPECT_EQ(f.image_threads, r.image_threads) << r.hardware << " threads, level " << r.process_level;
    }
}

// -l and -lossless act alike here, and validate_flags, not the parser, finds the clash with a
// given quality, so switch order does not matter. Lossless without a quality stays valid.
TEST(validate_flags, lossless_with_a_given_quality_is_invalid_in_either_order) {
    default_flags quality_after = parse({"-lossless", "-q=80"}).flags;
    default_flags quality_before = parse({"-q=80", "-l"}).flags;
    default_flags lossless_alone = parse({"-lossless"}).flags;
    EXPECT_NE(validate_flags(quality_after), 0);
    EXPECT_NE(validate_flags(quality_before), 0);
    EXPECT_EQ(validate_flags(lossless_alone), 0);
}

// Both input and output size start at the given size, and the quality comes from the flags (100
// here). The last line shows that init returns the context it filled, and that -lossless selects
// lossless mode instead of automatic.
TEST(image_context, fresh_context_takes_the_size_and_its_starting_values) {
    default_flags f = parse({"-q=100"}).flags;
    image_context ctx;
    image_context_init(ctx, f, 12345);
    EXPECT_EQ(ctx.input_size, 12345u);
    EXPECT_EQ(ctx.output_size, 12345u);
    EXPECT_EQ(ctx.error, 0);
    EXPECT_EQ(ctx.target_colour_type, 6);
    EXPECT_EQ(ctx.palette_order_choice, -1);
    EXPECT_EQ(ctx.colour_limit, 8192u);
    EXPECT_EQ(ctx.extra_trial_pixel_limit, 409600u);
    EXPECT_EQ(ctx.max_palette_colours, 256);
    EXPECT_TRUE(ctx.grey && ctx.near_opaque && ctx.single_alpha_value && ctx.run_alpha_statistics &&
                ctx.keep_icc && ctx.keep_exif && ctx.palette_order_source);
    EXPECT_EQ(ctx.alpha_mode, 1);
    EXPECT_EQ(ctx.dct_scale, 1);
    EXPECT_EQ(ctx.exif_orientation, 1);
    EXPECT_EQ(ctx.background_rgb[0] | ctx.background_rgb[1] | ctx.background_rgb[2], 0);
    EXPECT_EQ(ctx.quality, 100);
    EXPECT_EQ(ctx.mode, mode_automatic);
    EXPECT_EQ(image_context_init(ctx, parse({"-lossless"}).flags, 1).mode, mode_lossless);
}

}  // namespace
