#include "core/png/lossless/palette_fingerprint_tables.h"

#include <algorithm>
#include <iterator>

#include "core/png/lossless/filter_codes.h"

namespace {

// Palettes for which the tuning table's choice lost against the full palette race at the
// highest effort: the race runs for them instead. Sorted ascending for the bisection.
constexpr std::uint32_t race_instead_keys[] = {
    22157781, 23481989, 28636344, 29363968, 29667328, 30049200, 30170832, 31152396, 31776056, 31962112,
    32037888, 32869290, 33502920, 33637632, 34190424, 34289408, 34342912, 34769600, 35052288, 35137280,
    35227773, 35309850, 35376640, 36054538, 36438840, 37022464, 37067565, 37474974, 37867173, 38401536,
    38650605, 39313269, 39319296, 39724288, 40029952, 40038656, 40272896, 41120256, 41399296, 41491975,
    41527296, 41998080, 42674688, 43768576, 43832576, 43977560, 44162104, 44481792, 44909673, 46237184,
    47250735, 47452928, 47987456, 47994624, 48058368, 49068630, 51355752, 51773415,
};
static_assert(std::size(race_instead_keys) == 58);
static_assert(std::is_sorted(std::begin(race_instead_keys), std::end(race_instead_keys)));

constexpr std::int8_t no_preset = -1;

// Filter codes the table hands on (filter_codes.h): the entropy passes for a tuned
// order, the None filter otherwise; two palettes without a preset record None as a chosen
// strategy, which later counts as a won trial.
constexpr filter_code palette_filter_code = filter_code::entropy_passes;
constexpr filter_code alternative_filter_code = filter_code::none_recorded;
constexpr filter_code no_filter_code = filter_code::none;

// Below this effort the table is not consulted: its presets cost trials the low levels skip.
constexpr std::uint8_t lowest_tuned_level = 3;

struct tuning_entry {
    std::uint32_t key;
    std::int8_t preset_at_level_3;  // no_preset for none
    std::int8_t preset_above;       // level 4 and up, and a level not given
    float weights[4];
    filter_code code_with_preset;
    filter_code code_without_preset;
    bool palette_target;  // a preset also makes the target a palette
    bool interlace;
};

// Palettes whose best order was measured once; sorted by key for the bisection. Entries
// without a preset at a level keep the encoder's own order there.
constexpr tuning_entry tuning_entries[] = {
    {166080, 4, 4, {0, 0.9f, 1, 0}, palette_filter_code, no_filter_code, true, false},
    {621240, no_preset, no_preset, {1, 1, 1, 1}, palette_filter_code, alternative_filter_code, true, false},
    {1509786, 6, 6, {0.3f, 0.2f, 0.5f, 12}, palette_filter_code, no_filter_code, true, false},
    {8355840, 3, 3, {0.1f, 0.5f, 0.2f, 16}, palette_filter_code, no_filter_code, true, false},
    {22739456, no_preset, no_preset, {1, 1, 1, 1}, palette_filter_code, alternative_filter_code, true, false},
    {24349696, 62, 62, {1, 1, 1, 1}, palette_filter_code, no_filter_code, true, false},
    {28331520, 7, 7, {0.6f, 1, 0.9f, 0}, palette_filter_code, no_filter_code, true, false},
    {33917040, 12, 58, {1, 1, 1, 0.9f}, palette_filter_code, no_filter_code, true, false},
    {35011584, no_preset, 43, {1, 1, 1, 1}, palette_filter_code, no_filter_code, true, false},
    {37465856, 2, 2, {1, 1, 1, 1}, no_filter_code, no_filter_code, false, true},
    {37981184, no_preset, no_preset, {1, 1, 1, 1}, no_filter_code, no_filter_code, false, true},
    {38834944, 0, 0, {1, 1, 1, 1}, no_filter_code, no_filter_code, false, true},
};

constexpr bool tuning_keys_ascending() {
    for (std::size_t i = 1; i < std::size(tuning_entries); ++i)
        if (tuning_entries[i - 1].key >= tuning_entries[i].key) return false;
    return true;
}
static_assert(tuning_keys_ascending());

void set_weights(image_context& ctx, const float (&weights)[4]) {
    std::copy(std::begin(weights), std::end(weights), std::begin(ctx.palette_order_weights));
}

constexpr float unit_weights[4] = {1, 1, 1, 1};

const tuning_entry* find_entry(std::uint32_t key) {
    const auto* end = std::end(tuning_entries);
    const auto* it = std::lower_bound(std::begin(tuning_entries), end, key,
                                      [](const tuning_entry& e, std::uint32_t k) { return e.key < k; });
    return it != end && it->key == key ? it : nullptr;
}

}  // namespace

std::uint32_t palette_fingerprint_key(const image_context& ctx) {
    return std::uint32_t {ctx.palette_fingerprint_count} * ctx.palette_fingerprint_sum;
}

void palette_fingerprint_rules(image_context& ctx) {
    if (std::binary_search(std::begin(race_instead_keys), std::end(race_instead_keys), palette_fingerprint_key(ctx)))
        ctx.palette_order_source = false;
}

std::int8_t tuning_by_palette_fingerprint(image_context& ctx) {
    const tuning_entry* entry = ctx.png_level < lowest_tuned_level ? nullptr : find_entry(palette_fingerprint_key(ctx));
    const std::int8_t preset =
        entry == nullptr ? no_preset : (ctx.png_level == lowest_tuned_level ? entry->preset_at_level_3
                                                                            : entry->preset_above);
    if (entry == nullptr) {
        ctx.chosen_filter_strategy = static_cast<std::uint8_t>(no_filter_code);
        set_weights(ctx, unit_weights);
        return no_preset;
    }
    if (entry->interlace) ctx.interlace_output = true;
    if (preset == no_preset) {
        ctx.chosen_filter_strategy = static_cast<std::uint8_t>(entry->code_without_preset);
        set_weights(ctx, unit_weights);
        return no_preset;
    }
    ctx.chosen_filter_strategy = static_cast<std::uint8_t>(entry->code_with_preset);
    set_weights(ctx, entry->weights);
    if (entry->palette_target) ctx.target_colour_type = 3;
    return preset;
}
