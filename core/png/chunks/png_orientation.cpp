#include "core/png/chunks/png_orientation.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/exif/tiff_orientation.h"
#include "core/exif/tiff_view.h"
#include "core/exif/xmp_orientation.h"
#include "core/png/chunks/png_chunk_walk.h"
#include "core/png/chunks/png_raw_profile.h"
#include "core/png/chunks/png_text.h"

namespace {

constexpr std::string_view xmp_keyword = "XML:com.adobe.xmp";
// Pillow inflates no more than this of a compressed text (and fails the file beyond it); a
// stored packet is read where it stands, however long.
constexpr std::size_t max_xmp_inflated = std::size_t{1} << 20;
// Files hold one or two records of each kind. Each may inflate a MiB, so far more are taken for
// a hostile file: the records past this many are not read, and count as read otherwise.
constexpr std::size_t max_records_read = 32;

using records_view = std::span<const orientation_record>;

// A value readers find outside 1..8 turns nothing, as 1 does, and like 1 it is found.
std::uint8_t as_found(unsigned value) {
    return value >= exif_tiff::min_orientation && value <= exif_tiff::max_orientation ? static_cast<std::uint8_t>(value)
                                                                                       : exif_tiff::min_orientation;
}

// The orientation a reader shows the picture in: 1 where it finds none.
std::uint8_t shown(std::optional<std::uint8_t> orientation) {
    return orientation.value_or(exif_tiff::min_orientation);
}

// Pillow passes over an iTXt chunk whose text is not UTF-8.
bool valid_utf8(std::span<const unsigned char> text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        std::size_t continuation = 0;
        if (c < 0x80) {
            continuation = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            continuation = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            continuation = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            continuation = 3;
        } else {
            return false;
        }
        if (continuation >= text.size() - i) return false;  // cut short
        for (std::size_t k = 1; k <= continuation; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) return false;
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        const unsigned char next = continuation > 0 ? text[i + 1] : 0;
        if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next > 0x9F) || (c == 0xF0 && next < 0x90) ||
            (c == 0xF4 && next > 0x8F)) {
            return false;
        }
        i += continuation + 1;
    }
    return true;
}

orientation_record exif_chunk_record(const png_chunk& c) {
    orientation_record r{orientation_source::exif_chunk, orientation_place::before_data, c.offset, std::nullopt};
    // An eXIf of no bytes holds no orientation for any reader, and says nothing in fewer bytes
    // than any other could.
    if (c.length == 0) {
        r.alone = true;
        r.read_alike = c.crc_intact();
        return r;
    }
    const exif_tiff::found_orientation tag = exif_tiff::find_orientation_tag(c.data(), c.length);
    const bool plain = tag.found == exif_tiff::tag_found::plain;
    if (plain) r.orientation = as_found(tag.value);
    r.alone = plain && c.length <= exif_tiff::orientation_structure_length;
    // Data that is no TIFF structure is read by some (exiftool finds one behind "Exif\0\0")
    // and fails others (Pillow).
    r.read_alike = c.crc_intact() && tiff_view::open(c.data(), c.length).has_value() &&
                   tag.found != exif_tiff::tag_found::read_otherwise;
    return r;
}

orientation_record exif_text_record(const png_chunk& c) {
    orientation_record r{orientation_source::exif_text, orientation_place::before_data, c.offset, std::nullopt};
    const std::optional<raw_exif> exif = raw_exif_structure(c);
    r.read_alike = c.crc_intact() && exif && exif->read_alike;
    if (!exif) return r;
    r.signature = exif->form.signature;
    r.international = exif->form.international;
    const exif_tiff::found_orientation tag = exif_tiff::find_orientation_tag(exif->tiff.data(), exif->tiff.size());
    // Bytes that are no TIFF structure exiftool may still read as one. ImageMagick, which turns
    // by a text only behind "Exif\0\0", may stop short of the orientation the others find.
    if (tag.found == exif_tiff::tag_found::read_otherwise ||
        !tiff_view::open(exif->tiff.data(), exif->tiff.size()) || (tag.cut_short && r.signature)) {
        r.read_alike = false;
    }
    if (tag.found != exif_tiff::tag_found::plain) return r;
    r.orientation = as_found(tag.value);
    const exif_tiff::orientation_structure alone = exif_tiff::orientation_only(*r.orientation);
    r.alone = exif->tiff.size() <= alone.size() && c.length <= raw_exif_text_data(alone, exif->form).size();
    return r;
}

orientation_record xmp_record(const png_chunk& c) {
    orientation_record r{orientation_source::xmp_text, orientation_place::before_data, c.offset, std::nullopt};
    r.international = c.is("iTXt");
    const png_text text = read_png_text(c, xmp_keyword, max_xmp_inflated);
    // exiftool reads no packet with a language tag; Pillow reads one.
    r.read_alike = c.crc_intact() && text.status == text_status::read && !text.language_tagged &&
                   (!text.international || valid_utf8(text.text()));
    if (!r.read_alike) return r;
    const std::span<const unsigned char> bytes = text.text();
    const std::optional<xmp::orientation_reading> reading =
        xmp::read_orientation(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!reading) {
        r.read_alike = false;
        return r;
    }
    if (reading->value) r.orientation = as_found(*reading->value);
    r.found_by_pattern = reading->found_by_pattern;
    return r;
}

// The kind of record `c` is, if any: a text of a record's keyword in other upper and lower case
// letters too, which some readers take for it and others do not.
std::optional<orientation_source> source_of(const png_chunk& c) {
    if (c.is("eXIf")) return orientation_source::exif_chunk;
    if (is_raw_exif_text(c) || is_raw_exif_text_but_for_case(c)) return orientation_source::exif_text;
    if (has_text_keyword(c, xmp_keyword) || has_keyword_but_for_case(c, xmp_keyword)) {
        return orientation_source::xmp_text;
    }
    return std::nullopt;
}

// A record whose readers may read it otherwise than it would be told here.
orientation_record unread_record(orientation_source source, const png_chunk& c) {
    orientation_record r{source, orientation_place::before_data, c.offset, std::nullopt};
    r.read_alike = false;
    return r;
}

orientation_record read_record(orientation_source source, const png_chunk& c) {
    switch (source) {
    case orientation_source::exif_chunk:
        return exif_chunk_record(c);
    case orientation_source::exif_text:
        return is_raw_exif_text(c) ? exif_text_record(c) : unread_record(source, c);
    case orientation_source::xmp_text:
        return has_text_keyword(c, xmp_keyword) ? xmp_record(c) : unread_record(source, c);
    }
    return unread_record(source, c);
}

// ---- the readers --------------------------------------------------------------------------

struct reading {
    std::uint8_t shown = exif_tiff::min_orientation;
    std::vector<std::size_t> taken;  // the records it is read from, and those that hide others
};

struct readings {
    reading pillow, imagemagick, exiftool;
    [[nodiscard]] bool shown_alike(const readings& o) const {
        return pillow.shown == o.pillow.shown && imagemagick.shown == o.imagemagick.shown &&
               exiftool.shown == o.exiftool.shown;
    }
    [[nodiscard]] bool upright() const {
        return pillow.shown == exif_tiff::min_orientation && imagemagick.shown == exif_tiff::min_orientation &&
               exiftool.shown == exif_tiff::min_orientation;
    }
};

reading as_pillow_reads(records_view records) {
    const bool exif_in_front = std::any_of(records.begin(), records.end(), [](const orientation_record& r) {
        return r.source == orientation_source::exif_chunk && r.place == orientation_place::before_data;
    });
    std::optional<std::size_t> exif, text, packet;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const orientation_record& r = records[i];
        const bool read = r.place == orientation_place::before_data ||
                          (r.place == orientation_place::after_data && !exif_in_front);
        if (!read) continue;
        if (r.source == orientation_source::exif_chunk) exif = i;
        if (r.source == orientation_source::exif_text) text = i;
        if (r.source == orientation_source::xmp_text) packet = i;
    }
    const std::optional<std::size_t> source = exif ? exif : text;
    reading result;
    if (source) {
        result.taken.push_back(*source);
        if (records[*source].orientation) {
            result.shown = shown(records[*source].orientation);
            return result;
        }
    }
    if (packet) {
        result.taken.push_back(*packet);
        if (records[*packet].found_by_pattern) result.shown = shown(records[*packet].orientation);
    }
    return result;
}

reading as_imagemagick_reads(records_view records) {
    reading result;
    for (std::size_t i = records.size(); i-- > 0;) {
        const orientation_record& r = records[i];
        if (r.source != orientation_source::exif_text || r.international) continue;
        result.taken.push_back(i);
        if (r.signature) result.shown = shown(r.orientation);
        break;
    }
    return result;
}

// The first record with an orientation, passing over an eXIf behind an Exif already read or not.
std::optional<std::size_t> first_found(records_view records, bool pass_over_later_exif) {
    bool exif_read = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const orientation_record& r = records[i];
        if (r.source == orientation_source::exif_chunk && exif_read && pass_over_later_exif) continue;
        if (r.source != orientation_source::xmp_text) exif_read = true;
        if (r.orientation) return i;
    }
    return std::nullopt;
}

std::optional<reading> as_exiftool_reads(records_view records) {
    reading result;
    std::optional<std::uint8_t> agreed;
    for (const bool pass_over : {false, true}) {
        const std::optional<std::size_t> first = first_found(records, pass_over);
        const std::uint8_t orientation = first ? shown(records[*first].orientation) : exif_tiff::min_orientation;
        if (agreed && *agreed != orientation) return std::nullopt;
        agreed = orientation;
        if (first && std::find(result.taken.begin(), result.taken.end(), *first) == result.taken.end()) {
            result.taken.push_back(*first);
        }
    }
    result.shown = *agreed;
    return result;
}

std::optional<readings> read_as_readers(records_view records) {
    if (!std::all_of(records.begin(), records.end(), [](const orientation_record& r) { return r.read_alike; })) {
        return std::nullopt;
    }
    const std::optional<reading> exiftool = as_exiftool_reads(records);
    if (!exiftool) return std::nullopt;
    return readings{as_pillow_reads(records), as_imagemagick_reads(records), *exiftool};
}

// ---- the new file -------------------------------------------------------------------------

// The records in the places the carry-over gives them where they keep the places they stood in:
// those in front of the image data as they stand, then an eXIf from behind it (PNG wants it in
// front), then the rest behind the image data of the new file.
std::vector<kept_orientation> as_they_stood(const std::vector<kept_orientation>& records, orientation_place late_place) {
    std::vector<kept_orientation> front, exif_moved, behind;
    for (kept_orientation k : records) {
        const bool late = k.record.place != orientation_place::before_data;
        if (!late) {
            front.push_back(k);
        } else if (k.record.source == orientation_source::exif_chunk) {
            k.record.place = orientation_place::before_data;
            exif_moved.push_back(k);
        } else {
            k.record.place = late_place;
            behind.push_back(k);
        }
    }
    front.insert(front.end(), exif_moved.begin(), exif_moved.end());
    front.insert(front.end(), behind.begin(), behind.end());
    return front;
}

std::vector<kept_orientation> all_in_front(std::vector<kept_orientation> records) {
    for (kept_orientation& k : records) k.record.place = orientation_place::before_data;
    return records;
}

// The records a new file holds when it keeps `kept`.
std::vector<orientation_record> as_written(const std::vector<kept_orientation>& kept) {
    std::vector<orientation_record> written;
    for (const kept_orientation& k : kept) written.push_back(k.record);
    return written;
}

bool says_the_same(const orientation_record& a, const orientation_record& b) {
    return a.source == b.source && a.orientation == b.orientation && a.found_by_pattern == b.found_by_pattern &&
           a.signature == b.signature && a.international == b.international;
}

bool same_places(records_view a, records_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const orientation_record& x, const orientation_record& y) {
        return x.offset == y.offset && x.source == y.source && x.place == y.place;
    });
}

// "-nostrip" keeps every record whole; only a move of one may change what a reader reads.
orientation_plan judge_keeping_all(records_view records, orientation_place late_place) {
    std::vector<kept_orientation> all;
    for (const orientation_record& r : records) all.push_back({r});
    const std::vector<orientation_record> written = as_written(as_they_stood(all, late_place));
    if (same_places(written, records)) return {};
    const std::optional<readings> before = read_as_readers(records);
    const std::optional<readings> after = read_as_readers(written);
    return {before && after && before->shown_alike(*after), {}};
}

}  // namespace

std::vector<orientation_record> read_orientation_records(std::span<const unsigned char> file) {
    std::vector<orientation_record> records;
    orientation_place place = orientation_place::before_data;
    walk_png_chunks(file, [&](const png_chunk& c) {
        if (c.is("IDAT") && place == orientation_place::before_data) place = orientation_place::after_data;
        if (c.is("fcTL") && place == orientation_place::after_data) place = orientation_place::past_first_frame;
        const std::optional<orientation_source> source = source_of(c);
        if (!source) return true;
        orientation_record r = records.size() < max_records_read ? read_record(*source, c) : unread_record(*source, c);
        r.place = place;
        records.push_back(r);
        return true;
    });
    return records;
}

std::vector<unsigned char> xmp_text_data(std::optional<std::uint8_t> digit, bool found_by_pattern) {
    std::string data(xmp_keyword);
    // The keyword's zero; not compressed; no language tag, no translated keyword.
    data.append(5, '\0');
    data += xmp::orientation_only_packet(digit, found_by_pattern);
    return std::vector<unsigned char>(data.begin(), data.end());
}

orientation_place late_place_of(std::span<const unsigned char> file) {
    bool data_seen = false;
    bool later_frame = false;
    walk_png_chunks(file, [&](const png_chunk& c) {
        if (c.is("IDAT")) data_seen = true;
        if (c.is("fcTL") && data_seen) later_frame = true;
        return !later_frame;
    });
    return later_frame ? orientation_place::past_first_frame : orientation_place::after_data;
}

orientation_plan plan_orientation(std::span<const orientation_record> records, bool keeps_all,
                                  orientation_place late_place) {
    if (keeps_all) return judge_keeping_all(records, late_place);
    const std::optional<readings> before = read_as_readers(records);
    if (!before) return {false, {}};
    // Shown upright by every reader: no record needs to stay.
    if (before->upright()) return {};

    // The records some reader decides by, each with the orientation alone.
    std::vector<std::size_t> chosen;
    for (const reading* r : {&before->pillow, &before->imagemagick, &before->exiftool}) {
        chosen.insert(chosen.end(), r->taken.begin(), r->taken.end());
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());

    // Each record in its own form only: an eXIf made from a text would turn the picture for
    // the readers that take only eXIf chunks (browsers), which showed it as stored before.
    std::vector<kept_orientation> kept;
    for (std::size_t i : chosen) {
        const orientation_record& r = records[i];
        // Two records that say the same in the same form (a repeated eXIf, say) are one record
        // to every reader here: the first stays.
        const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const kept_orientation& k) {
            return says_the_same(k.record, r);
        });
        if (!repeated) kept.push_back({r});
    }

    // In front of the image data, where PNG wants the Exif and every reader reads it; else
    // where each stood, for the readers that read nothing behind the image data.
    const std::vector<kept_orientation> stood = as_they_stood(kept, late_place);
    for (const std::vector<kept_orientation>& candidate : {all_in_front(kept), stood}) {
        const std::vector<orientation_record> written = as_written(candidate);
        // PNG allows one eXIf.
        const auto exifs = std::count_if(written.begin(), written.end(), [](const orientation_record& r) {
            return r.source == orientation_source::exif_chunk;
        });
        const std::optional<readings> after = read_as_readers(written);
        if (exifs <= 1 && after && before->shown_alike(*after)) return {true, candidate};
    }
    return {false, {}};
}
