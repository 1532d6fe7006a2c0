#include "kelvor/app/search.hpp"

#include <gtest/gtest.h>

#include "app/fake_game.hpp"
#include "kelvor/app/asset_manager_task.hpp"

namespace kelvor {
namespace {

using test::FakeAsset;
using test::FakeGame;

SearchTerm inc(std::string text) { return {SearchTermKind::Include, std::move(text)}; }
SearchTerm exc(std::string text) { return {SearchTermKind::Exclude, std::move(text)}; }

std::vector<SearchTerm> terms_of(const SearchQuery& q) {
    std::vector<SearchTerm> out;
    for (const auto& t : q.terms)
        if (t) out.push_back(*t);
    return out;
}

TEST(SearchParser, Words) {
    const std::pair<const char*, std::vector<SearchTerm>> cases[] = {
        {"a,b,c,d,e,f", {inc("a"), inc("b"), inc("c"), inc("d"), inc("e,f")}},
        {"SKY", {inc("sky")}},
        {"!Sky", {exc("sky")}},
        {"! sky ", {exc("sky")}},
        {" !sky", {inc("!sky")}},
        {" width:5", {inc("width:5")}},
        {"size:5", {inc("size:5")}},
        {"!", {}},
        {" , ,,\t, ", {}},
        {"ÉCLAIR", {inc("éclair")}},
        {"\u00a0tree\u2003", {inc("tree")}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(terms_of(parse_search_query(text)), expected) << text;
    EXPECT_EQ(parse_search_query(" , ,,\t, "), SearchQuery{});
}

TEST(SearchParser, CountRanges) {
    struct Case {
        const char* text;
        uint16_t min, max;
    };
    const Case cases[] = {
        {"width:5", 5, 5},        {"Width:5", 5, 5},           {"width:>=10", 10, 65535}, {"width:<=20", 0, 20},
        {"width:<1", 0, 0},       {"width:<0", 0, 0},          {"width:>65535", 65535, 65535},
        {"width:>7", 8, 65535},   {"width:+12", 12, 12},       {"width:>=10,width:<=20", 10, 20},
        {"width:5,width:>=3", 3, 5}, {"width:65535", 65535, 65535},
        // Malformed: dropped as a whole.
        {"width:abc", 0, 65535},  {"width:", 0, 65535},        {"width:>=", 0, 65535},    {"width:-5", 0, 65535},
        {"width: 5", 0, 65535},   {"width:70000", 0, 65535},   {"width:+", 0, 65535},     {"width:5 ", 0, 65535},
        {"width:=5", 0, 65535},
    };
    for (const auto& c : cases) {
        const SearchQuery q = parse_search_query(c.text);
        EXPECT_EQ(q.width, (CountRange{c.min, c.max})) << c.text;
        EXPECT_TRUE(terms_of(q).empty()) << c.text << " must not become a word";
    }
    const SearchQuery all = parse_search_query("bonecount:1,meshcount:2,framecount:3,framerate:4,height:6");
    EXPECT_EQ(all.bone_count, (CountRange{1, 1}));
    EXPECT_EQ(all.mesh_count, (CountRange{2, 2}));
    EXPECT_EQ(all.frame_count, (CountRange{3, 3}));
    EXPECT_EQ(all.frame_rate, (CountRange{4, 4}));
    EXPECT_EQ(all.height, (CountRange{6, 6}));
    EXPECT_EQ(parse_search_query("channels:<=2").channels, (CountRange{0, 2}));
}

TEST(SearchParser, Durations) {
    using D = AssetDuration;
    struct Case {
        const char* text;
        D min, max;
    };
    const Case cases[] = {
        {"duration:1500", D::from_millis(1500), D::from_millis(1500)},
        {"duration:>=1s", D::from_millis(1000), D::max()},
        {"duration:<=5m", D{}, D::from_millis(300000)},
        {"duration:<2h", D{}, D::from_millis(7199999)},
        {"duration:>250ms", D::from_millis(251), D::max()},
        {"duration:<0", D{}, D{}},
        {"duration:x", D{}, D::max()},
        {"duration:5 s", D{}, D::max()},
        {"duration:ms", D{}, D::max()},
    };
    for (const auto& c : cases) {
        const SearchQuery q = parse_search_query(c.text);
        EXPECT_EQ(q.duration, (SearchRange<D>{c.min, c.max})) << c.text;
        EXPECT_TRUE(terms_of(q).empty()) << c.text;
    }
    EXPECT_EQ(D::from_millis(1500), (D{1, 500'000'000}));
}

TEST(Search, LowerCasedNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"ABC", "abc"}, {"@AZ[`az{", "@az[`az{"}, {"Models/Env/CRATE_01.Mdl", "models/env/crate_01.mdl"},
        {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789abcdefghijklmnopqrstuvwxyz"},
        {"VERY_LONG_NAME_ÉCLAIR", "very_long_name_éclair"}, {"ÀB", "àb"}, {"İ", "i\xcc\x87"}};
    std::string out = "left over";
    for (auto [name, lower] : cases) {
        lower_name_into(name, out);
        EXPECT_EQ(out, lower) << name;
    }
}

// Names built by value stay alive for the match; a view hook is preferred.
struct NameByValue {
    std::string display_name() const { return "Built_" + std::string(40, 'X'); }
};
struct NameByView {
    std::string_view display_name() const { return "Kept"; }
};
struct NameWithHook {
    std::string display_name() const { return "unused"; }
    std::string_view display_name_view(std::string& storage) const {
        storage = "Hooked_Name";
        return storage;
    }
};

TEST(Search, NamesForMatching) {
    std::string storage;
    EXPECT_EQ(search_name(NameByValue{}, storage), "Built_" + std::string(40, 'X'));
    EXPECT_EQ(search_name(NameByView{}, storage), "Kept");
    EXPECT_EQ(search_name(NameWithHook{}, storage), "Hooked_Name");
}

// A small catalogue: the matches of each query, as row indices.
TEST(Search, FilterMatchesRangesAndWords) {
    FakeGame game;
    auto add = [&](uint64_t id, const char* name, uint16_t width, uint16_t bones, uint16_t channels) {
        FakeAsset a;
        a.name = name;
        a.pixels_wide = width;
        a.bones = bones;
        a.channel_count = channels;
        game.add(id, a);
    };
    add(1, "Sky_Day", 512, 0, 0);
    add(2, "rock", 0, 3, 0);     // a skinned model
    add(3, "SKYBOX", 1024, 0, 0);
    add(4, "rain_loop", 0, 0, 2);
    add(5, "Éclair", 0, 0, 0);

    const std::pair<const char*, std::vector<size_t>> cases[] = {
        {"sky", {0, 2}},
        {"SKY", {0, 2}},
        {"!sky", {1, 3, 4}},
        {"bonecount:>=1", {1}},
        {"bonecount:0", {0, 2, 3, 4}},
        {"width:>=600", {2}},
        {"width:0", {1, 3, 4}},
        {"channels:2,rain", {3}},
        {"duration:>=1s", {}},
        {"duration:<=5m", {0, 1, 2, 3, 4}},
        {"duration:0", {0, 1, 2, 3, 4}},
        {"framerate:>=1", {}},
        {"éclair", {4}},
        {"o,!x", {1, 3}},
        {"", {0, 1, 2, 3, 4}},
    };
    for (const auto& [text, rows] : cases) {
        game.search_assets(parse_search_query(text));
        ASSERT_EQ(game.visible_count(), rows.size()) << text;
        auto filter = game.store().search_filter->read();
        EXPECT_EQ(**filter, rows) << text;
    }
    game.search_assets(std::nullopt);
    EXPECT_EQ(game.visible_count(), 5u);
}

// The parallel filter over many pieces gives exactly the sequential result.
TEST(Search, ParallelFilterEqualsSequentialLoop) {
    FakeGame game;
    game.add_many(100000);
    for (const char* text : {"asset_1", "7,!77", "width:<100", "height:>=1000,3"}) {
        const SearchQuery q = parse_search_query(text);
        std::vector<size_t> expected;
        {
            auto ids = game.store().asset_ids->read();
            auto assets = game.store().assets->read();
            SearchScratch scratch;
            for (size_t i = 0; i < ids->size(); ++i)
                if (asset_matches(q, assets->at((*ids)[i]), scratch)) expected.push_back(i);
        }
        EXPECT_FALSE(expected.empty()) << text;
        for (int run = 0; run < 3; ++run) {
            game.search_assets(q);
            auto filter = game.store().search_filter->read();
            ASSERT_TRUE(filter->has_value());
            EXPECT_EQ(**filter, expected) << text;
        }
    }
}

}  // namespace
}  // namespace kelvor
