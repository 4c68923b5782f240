#include "core/png/chunks/png_kept_chunks.h"

#include <algorithm>
#include <utility>

#include "core/exif/tiff_orientation.h"
#include "core/png/chunks/png_colour_space.h"
#include "core/png/chunks/png_icc.h"
#include "core/png/chunks/png_raw_profile.h"
#include "core/records/default_flags.h"
#include "lodepng/byte_order.h"
#include "lodepng/chunks.h"
#include "lodepng/color_mode.h"

namespace {

constexpr std::size_t rgb_entry_bytes = 3;
constexpr unsigned char opaque = 255;

// Offsets in the new file where the three groups go; empty when it lacks image data or IEND.
std::optional<std::array<std::size_t, 3>> group_places(std::span<const unsigned char> file) {
    std::optional<std::size_t> palette, data, end;
    walk_png_chunks(file, [&](const png_chunk& c) {
        if (c.is("PLTE") && !palette) palette = c.offset;
        // An animation's first frame starts with its frame control, which the chunks that
        // speak of the whole file must precede.
        if ((c.is("IDAT") || c.is("fcTL")) && !data) data = c.offset;
        if (c.is("IEND")) end = c.offset;
        return true;
    });
    if (!data || !end) return std::nullopt;
    return std::array<std::size_t, 3>{std::min(palette.value_or(*data), *data), *data, *end};
}

// Entries a palette of that index depth can address.
std::size_t palette_capacity(unsigned bitdepth) {
    return std::min<std::size_t>(lodepng::max_palette_entries, std::size_t{1} << std::min(bitdepth, 8u));
}

// `file` with one entry appended to its PLTE; empty when it has none.
std::optional<std::vector<unsigned char>> with_palette_entry(const std::vector<unsigned char>& file,
                                                             const std::array<unsigned char, 3>& entry) {
    std::optional<std::vector<unsigned char>> extended;
    walk_png_chunks(file, [&](const png_chunk& c) {
        if (!c.is("PLTE")) return true;
        std::vector<unsigned char> data(c.data(), c.data() + c.length);
        data.insert(data.end(), entry.begin(), entry.end());
        extended.emplace(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.offset));
        append_chunk(*extended, c, data);
        extended->insert(extended->end(), file.begin() + static_cast<std::ptrdiff_t>(c.offset + c.whole_size()),
                         file.end());
        return false;
    });
    return extended;
}

// Every chunk of `file` but its image data matches its CRC, and no profile goes by a name that
// decoders read apart. The image data is the encoder's or the writer's own; every other chunk
// may have been copied whole from an input.
bool copied_chunks_intact(std::span<const unsigned char> file) {
    bool intact = true;
    walk_png_chunks(file, [&](const png_chunk& c) {
        if (!c.is("IDAT") && !c.is("fdAT")) intact = c.crc_intact();
        if (c.is("iCCP") && profile_form_of(c) == profile_form::disputed_name) intact = false;
        return intact;
    });
    return intact;
}

}  // namespace

bool written_by_encoder(const png_chunk& c) {
    return c.is("IHDR") || c.is("PLTE") || c.is("IDAT") || c.is("tRNS") || c.is("IEND");
}

bool controls_animation(const png_chunk& c) { return c.is("acTL") || c.is("fcTL") || c.is("fdAT"); }

bool describes_colour_space(const png_chunk& c) { return c.is("iCCP") || describes_colours(c); }

bool goes_before_data(const png_chunk& c) {
    return c.is("bKGD") || c.is("pHYs") || c.is("oFFs") || c.is("sCAL") || c.is("sTER") || c.is("eXIf");
}

unsigned group_where_it_stands(const png_chunk& c, unsigned current) {
    if (c.is("IHDR")) return before_palette;
    if (c.is("PLTE")) return before_data;
    if (c.is("IDAT")) return before_end;
    return current;
}

void append_whole(std::vector<unsigned char>& out, const png_chunk& c) {
    out.insert(out.end(), c.start, c.start + c.whole_size());
}

void append_chunk(std::vector<unsigned char>& out, const png_chunk& c, std::span<const unsigned char> data) {
    append_chunk(out, c.type, data);
}

void append_chunk(std::vector<unsigned char>& out, const char (&letters)[5], std::span<const unsigned char> data) {
    const std::size_t start = out.size();
    out.resize(start + lodepng::chunk_overhead + data.size());
    unsigned char* p = out.data() + start;
    lodepng::write_be32(p, static_cast<std::uint32_t>(data.size()));
    std::copy(letters, letters + lodepng::chunk_type_bytes, p + lodepng::chunk_length_bytes);
    std::copy(data.begin(), data.end(), p + lodepng::chunk_length_bytes + lodepng::chunk_type_bytes);
    lodepng::write_be32(p + lodepng::chunk_length_bytes + lodepng::chunk_type_bytes + data.size(),
                        lodepng::crc32_of(p + lodepng::chunk_length_bytes, lodepng::chunk_type_bytes + data.size()));
}

void append_profile(std::vector<unsigned char>& out, const png_chunk& iccp, std::uint8_t strip_level) {
    // Renamed, damaged data would pass for sound data under its new CRC.
    const auto renamed = strip_level == strip_all && iccp.crc_intact() ? with_neutral_profile_name(iccp) : std::nullopt;
    if (renamed) {
        append_chunk(out, iccp, *renamed);
    } else {
        append_whole(out, iccp);
    }
}

metadata_carry::metadata_carry(png_colour_layout from, std::span<const unsigned char> input,
                               std::span<const unsigned char> output, std::uint8_t strip_level, bool converted)
    : from_(std::move(from)), to_(colour_layout_of(output)), strip_level_(strip_level), converted_(converted) {
    // Readers differ on which record they turn the picture by: what the new file keeps of them
    // is judged as a whole, before any chunk is kept.
    const orientation_plan plan =
        plan_orientation(read_orientation_records(input), strip_level_ == strip_none, late_place_of(output));
    keepable_ = plan.keepable;
    if (strip_level_ != strip_none) {
        orientations_ = plan.kept;
        return;
    }
    make_room_for_background(input);
    // Appended data is the user's as much as any chunk: keeping everything keeps it too.
    trailer_ = bytes_after_end(input);
}

// A background the new palette lacks becomes an entry of its own where the index depth leaves
// room: three bytes, and the file still says what the user kept. A grey file for a coloured
// background, a depth that cannot hold its grey, or a full palette cannot say it at all.
void metadata_carry::make_room_for_background(std::span<const unsigned char> input) {
    walk_png_chunks(input, [&](const png_chunk& c) {
        if (!c.is("bKGD")) return true;
        const auto colour = background_colour(c, from_);
        // A malformed background names nothing to keep.
        if (!colour || !to_ || translate_colour_chunk(c, from_, *to_)) return false;
        if (converted_) return false;
        if (to_->colortype == lodepng::color_palette && to_->palette.size() < palette_capacity(to_->bitdepth)) {
            added_entry_ = *colour;
            to_->palette.push_back({(*colour)[0], (*colour)[1], (*colour)[2], opaque});
        } else {
            keepable_ = false;
        }
        return false;
    });
}

void metadata_carry::keep(const png_chunk& c, unsigned current, chunk_groups& groups) {
    if (strip_level_ == strip_none) {
        // An eXIf in front of the image data keeps its place among the texts readers also take
        // an orientation from; one behind it goes in front, where PNG wants it.
        const bool exif_in_front = c.is("eXIf") && current != before_end;
        keep_all(c, groups[goes_before_data(c) && !exif_in_front ? before_data : current]);
    } else {
        keep_orientation(c, groups);
    }
}

void metadata_carry::keep_orientation(const png_chunk& c, chunk_groups& groups) {
    const auto kept = std::find_if(orientations_.begin(), orientations_.end(),
                                   [&](const kept_orientation& k) { return k.record.offset == c.offset; });
    if (kept == orientations_.end()) return;
    const orientation_record& r = kept->record;
    std::vector<unsigned char>& group = groups[r.place == orientation_place::before_data ? before_data : before_end];
    const exif_tiff::orientation_structure alone = exif_tiff::orientation_only(r.orientation.value_or(0));
    const exif_tiff::empty_structure none = exif_tiff::without_orientation();
    const std::span<const unsigned char> tiff =
        r.orientation ? std::span<const unsigned char>(alone) : std::span<const unsigned char>(none);
    // A record that says nothing but its orientation, in no more bytes than it would take
    // anew, stays as it is: stripping never makes it larger.
    if (r.alone) {
        append_whole(group, c);
        return;
    }
    switch (r.source) {
    case orientation_source::exif_chunk:
        append_chunk(group, "eXIf", tiff);
        break;
    case orientation_source::exif_text: {
        // In the form that the readers which read it, and only they, read.
        const std::vector<unsigned char> text = raw_exif_text_data(tiff, {r.signature, r.international});
        if (r.international) {
            append_chunk(group, "iTXt", text);
        } else {
            append_chunk(group, "tEXt", text);
        }
        break;
    }
    case orientation_source::xmp_text:
        append_chunk(group, "iTXt", xmp_text_data(r.orientation, r.found_by_pattern));
        break;
    }
}

void metadata_carry::keep_all(const png_chunk& c, std::vector<unsigned char>& group) {
    // Data that no longer matches its CRC is known to be damaged: copied as it is, the new file
    // would be damaged where the user asked to keep it; rebuilt with a fresh CRC, the damage
    // would pass for sound data. The input stays as it is.
    if (!c.crc_intact()) {
        keepable_ = false;
        return;
    }
    if (!depends_on_colour_layout(c)) {
        append_whole(group, c);
        return;
    }
    if (!to_) return;
    const auto data = translate_colour_chunk(c, from_, *to_);
    if (!data) return;
    if (data->size() == c.length && std::equal(data->begin(), data->end(), c.data())) {
        append_whole(group, c);
    } else {
        append_chunk(group, c, *data);
    }
}

std::vector<unsigned char> metadata_carry::merge(const std::vector<unsigned char>& output,
                                                 const chunk_groups& groups) const {
    if (!keepable_) return {};
    std::optional<std::vector<unsigned char>> extended;
    if (added_entry_) {
        extended = with_palette_entry(output, *added_entry_);
        if (!extended) return {};
    }
    const std::vector<unsigned char>& base = extended ? *extended : output;
    const auto places = group_places(base);
    if (!places) return output;

    std::vector<unsigned char> merged;
    merged.reserve(base.size() + groups[0].size() + groups[1].size() + groups[2].size());
    std::size_t copied = 0;
    for (unsigned g = 0; g < groups.size(); ++g) {
        merged.insert(merged.end(), base.begin() + static_cast<std::ptrdiff_t>(copied),
                      base.begin() + static_cast<std::ptrdiff_t>((*places)[g]));
        merged.insert(merged.end(), groups[g].begin(), groups[g].end());
        copied = (*places)[g];
    }
    merged.insert(merged.end(), base.begin() + static_cast<std::ptrdiff_t>(copied), base.end());
    if (!copied_chunks_intact(merged)) return {};
    merged.insert(merged.end(), trailer_.begin(), trailer_.end());
    return merged;
}

std::vector<unsigned char> carry_metadata_chunks(std::span<const unsigned char> input,
                                                 const std::vector<unsigned char>& output, std::uint8_t strip_level,
                                                 bool converted) {
    const std::optional<png_colour_layout> from = colour_layout_of(input);
    if (!from) return output;
    metadata_carry carry(*from, input, output, strip_level, converted);
    if (!carry.keepable()) return {};
    chunk_groups groups;
    unsigned current = before_palette;
    const colour_chunks_read read(input);
    walk_png_chunks(input, [&](const png_chunk& c) {
        current = group_where_it_stands(c, current);
        // Significant bits a decoder skips (repeated or misplaced) go, as the colour chunks do.
        if (!read.used(c)) return true;
        if (!written_by_encoder(c) && !controls_animation(c) && !describes_colour_space(c)) {
            carry.keep(c, current, groups);
        }
        return true;
    });
    return carry.merge(output, groups);
}
