// The chunks of an input, besides the ones that describe its colours, that an optimised file
// keeps at each strip level (text, time, Exif, physical size, background and every other
// ancillary or private chunk), and the merge of what a road keeps into the new file at the
// places PNG's ordering rules give each chunk, with the bytes that followed the input's IEND
// where "-nostrip" keeps them; and the name a kept colour profile goes by under "-strip". One
// selection for the still road's result writer, both animation routes and the last resort of
// "-strip", so that a still and an animation keep the same metadata at every level. A chunk
// whose CRC does not match its data is never written nor rebuilt from: a file that would need it
// stays as it is. Reads only the bytes it is given; allocates only the kept chunks and the
// merged file; never prints or throws of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_colour_chunks.h"
#include "core/png/chunks/png_orientation.h"

// Where a kept chunk goes in the new file: in front of its PLTE (or of its image data when it
// has none), in front of its image data (the first fcTL of an animation, else the first IDAT),
// or in front of IEND.
enum chunk_group : unsigned { before_palette = 0, before_data = 1, before_end = 2 };
using chunk_groups = std::array<std::vector<unsigned char>, 3>;

// The group of the chunks that stand where a walk of the input in file order has reached `c`:
// IHDR opens group 0, PLTE group 1, IDAT group 2; `current` is the group before `c`.
[[nodiscard]] unsigned group_where_it_stands(const png_chunk& c, unsigned current);

// The chunks the encoders and writers make for themselves: never carried.
[[nodiscard]] bool written_by_encoder(const png_chunk& c);
[[nodiscard]] bool controls_animation(const png_chunk& c);
// Profile, sRGB intent, gamma, chromaticities, code points, mastering display and light levels
// (under the draft and the published names): each road carries these by its colour rules, and
// the metadata rules below never see them.
[[nodiscard]] bool describes_colour_space(const png_chunk& c);
// Chunks PNG wants in front of the image data wherever the input had them.
[[nodiscard]] bool goes_before_data(const png_chunk& c);

// Appends the chunk as it stands (length, type, data, CRC).
void append_whole(std::vector<unsigned char>& out, const png_chunk& c);
// Appends a chunk of the same type with other data and its CRC.
void append_chunk(std::vector<unsigned char>& out, const png_chunk& c, std::span<const unsigned char> data);
// Appends a chunk of the type `letters` (four of them) with `data` and its CRC.
void append_chunk(std::vector<unsigned char>& out, const char (&letters)[5], std::span<const unsigned char> data);
// Appends a profile chunk that a new file at `strip_level` keeps: under "strip all" under the
// neutral profile name (its own may name a person); whole at every other level, and where its
// CRC shows it damaged or its name is one decoders read apart (the new file's check then refuses
// either).
void append_profile(std::vector<unsigned char>& out, const png_chunk& iccp, std::uint8_t strip_level);

// The metadata rules for one new file, applied along a walk of the input in file order.
class metadata_carry {
public:
    // `from` is the input's colour layout, `output` the new file as the encoder or writer made it
    // (its IHDR, PLTE and tRNS give the layout kept chunks must speak of). `converted`: the
    // pixels were converted to sRGB, so a background the new file cannot name is dropped with
    // the old colour space rather than kept. `input` must outlive the carry: its bytes after
    // IEND are merged from it.
    metadata_carry(png_colour_layout from, std::span<const unsigned char> input, std::span<const unsigned char> output,
                   std::uint8_t strip_level, bool converted);

    // Puts `c` (neither the encoder's, nor animation control, nor a colour chunk), which stood in
    // group `current` of the input, into its group when the strip level keeps it. "-nostrip"
    // keeps every such chunk, the ones written in terms of the colour layout rewritten for the
    // new one, an eXIf in front of the image data where it stood and one behind it moved in
    // front. Below it only the orientation stays, so that every reader that turns the picture
    // by an eXIf, a "Raw profile type exif" text or an XMP packet still turns it as before: of
    // each record one of them decides by, that record with the orientation alone, in front of
    // the image data (or where it stood, where readers read otherwise there), and an eXIf of a
    // text's orientation where the file had none (see png_orientation.h). A chunk it would keep
    // or read whose CRC does not match, a record readers may read otherwise than this engine,
    // and records no new file can keep alike make the new file unkeepable.
    void keep(const png_chunk& c, unsigned current, chunk_groups& groups);

    // False when "-nostrip" keeps a background colour that the new file cannot name (a grey file
    // for a coloured one, a depth that cannot hold its grey, a full palette without it): the new
    // file would drop what the user asked to keep, so the input must stay as it is. Also false
    // once `keep` met a damaged chunk, and where no new file keeps the orientation records so
    // that every reader reads them alike.
    [[nodiscard]] bool keepable() const { return keepable_; }

    // `output` with `groups` in their places, the palette entry the background needed appended
    // to PLTE (no pixel uses it), and at "-nostrip" the input's bytes after IEND behind the new
    // IEND; `output` unchanged when it lacks IDAT or IEND. Empty when not keepable, or when a
    // chunk copied from the input into `output` or `groups` (the colour chunks a road carries
    // whole among them) does not match its CRC, or is a profile under a name that decoders read
    // apart (no new file can hold it as they read it).
    [[nodiscard]] std::vector<unsigned char> merge(const std::vector<unsigned char>& output,
                                                   const chunk_groups& groups) const;

private:
    void make_room_for_background(std::span<const unsigned char> input);
    void keep_all(const png_chunk& c, std::vector<unsigned char>& group);
    void keep_orientation(const png_chunk& c, chunk_groups& groups);

    png_colour_layout from_;
    std::optional<png_colour_layout> to_;
    std::uint8_t strip_level_;
    bool converted_;
    bool keepable_ = true;
    // Below "-nostrip": the orientation records the new file keeps.
    std::vector<kept_orientation> orientations_;
    std::optional<std::array<unsigned char, 3>> added_entry_;
    std::span<const unsigned char> trailer_;
};

// The animation routes' carry-over: `output` (written with its colour chunks already in place)
// with the input's metadata merged in by the rules above: before the first fcTL where PNG wants
// a chunk before the image data or the input had it there, in front of IEND where it followed
// the image data; the bytes after IEND as `merge` keeps them. Empty when not keepable.
[[nodiscard]] std::vector<unsigned char> carry_metadata_chunks(std::span<const unsigned char> input,
                                                               const std::vector<unsigned char>& output,
                                                               std::uint8_t strip_level, bool converted);
