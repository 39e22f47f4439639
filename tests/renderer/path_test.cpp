/*
 * Pins down how Path normalises its text, compares, splits into components, changes its extension,
 * appends and relates a child to a parent. Most tests run a table of inputs and expected texts.
 * One rule runs through them: the text keeps its letter case, while comparisons ignore it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/log_capture.h"
#include "vokra_renderer/path.h"

namespace {

using vokra::Path;

TEST(Path, Normalisation) {
    // Relative input is made absolute against the working directory, so the expected text is built
    // at run time: in a/./b/../c the dot drops out and b cancels with the two dots, leaving /a/c
    // behind cwd.
    const std::string cwd = std::filesystem::current_path().generic_string();
    struct Case { const char* input; std::string text; };
    // Empty input stays empty instead of becoming the working directory. Going up stops at the
    // root: /a/b/../../.. has three steps up for two names and gives /.
    const Case cases[] = {
        {"", ""},
        {"a/./b/../c", cwd + "/a/c"},
        {"/tmp/", "/tmp"},
        {"/", "/"},
        {"//x///y/", "/x/y"},
        {"/a/b/../../..", "/"},
        {"/Data/Model.GLB", "/Data/Model.GLB"},
    };
    for (const Case& c : cases) {
        const Path path(c.input);
        EXPECT_EQ(path.ToString(), c.text) << c.input;
        EXPECT_EQ(path.IsEmpty(), c.text.empty()) << c.input;
        EXPECT_EQ(path.AsLowercaseString().size(), c.text.size()) << c.input;
    }
    EXPECT_EQ(Path(std::filesystem::path("/q/./r")).ToString(), "/q/r");
    EXPECT_EQ(Path(std::string("/q/r/")).ToString(), "/q/r");
}

TEST(Path, KeysIgnoreLetterCase) {
    const Path upper("/Data/Model.GLB"), lower("/data/model.glb");
    EXPECT_EQ(upper, lower);
    // A map takes two keys as the same when neither is less than the other, so operator< has to
    // agree with operator== here.
    EXPECT_FALSE(upper < lower);
    EXPECT_FALSE(lower < upper);
    std::map<Path, int> registry;
    registry[upper] = 1;
    registry[lower] = 2;
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(upper.GetExtension(), ".GLB");
    EXPECT_EQ(upper.GetExtensionLowercase(), ".glb");
    EXPECT_EQ(upper.ToString(), "/Data/Model.GLB");
}

TEST(Path, Components) {
    struct Case { const char* path; const char* filename; const char* stem; const char* extension; const char* parent; };
    // Only the last dot splits a name, a leading dot belongs to the stem, and the root is its own
    // parent.
    const Case cases[] = {
        {"/x/robot.vokra.json", "robot.vokra.json", "robot.vokra", ".json", "/x"},
        {"/x/noext", "noext", "noext", "", "/x"},
        {"/x/.hidden", ".hidden", ".hidden", "", "/x"},
        {"/", "", "", "", "/"},
    };
    for (const Case& c : cases) {
        const Path path(c.path);
        EXPECT_EQ(path.GetFilename(), c.filename) << c.path;
        EXPECT_EQ(path.GetStem(), c.stem) << c.path;
        EXPECT_EQ(path.GetExtension(), c.extension) << c.path;
        EXPECT_EQ(path.GetParentPath().ToString(), c.parent) << c.path;
    }
}

TEST(Path, ReplaceExtension) {
    struct Case { const char* path; const char* extension; const char* text; };
    // The dot of the new extension is optional, and an empty extension removes the old one
    // together with its dot.
    const Case cases[] = {{"/m/scene.gltf", ".png", "/m/scene.png"},
                          {"/m/scene.gltf", "", "/m/scene"},
                          {"/m/Scene.gltf", "KTX", "/m/Scene.KTX"}};
    for (const Case& c : cases) {
        Path path(c.path);
        EXPECT_EQ(path.ReplaceExtension(c.extension).ToString(), c.text);
        // The call changes the path in place, so the object is checked as well as the returned
        // value.
        EXPECT_EQ(path, Path(c.text));
    }
    Path upper("/m/Scene.gltf");
    upper.ReplaceExtension(".PNG");
    EXPECT_EQ(upper.AsLowercaseString(), "/m/scene.png");
}

TEST(Path, Appending) {
    const Path base("/models");
    EXPECT_EQ((base / "sub/../x").ToString(), "/models/x");
    EXPECT_EQ((base / std::string("a/b")).ToString(), "/models/a/b");
    EXPECT_EQ((base / "").ToString(), "/models");
    // Normalising happens after joining, so a subpath can climb out of the base.
    EXPECT_EQ((base / "../up").ToString(), "/up");

    // An absolute subpath leaves the base unchanged and logs one error; the sink must exist before
    // the append to catch it.
    vokra::test::LogCapture sink;
    EXPECT_EQ((base / "/etc").ToString(), "/models");
    ASSERT_EQ(sink.Records().size(), 1u);
    EXPECT_EQ(sink.Records()[0].channel, vokra::LogChannel::Error);
    EXPECT_EQ(sink.Records()[0].message, "vokra::Path: cannot append absolute subpath '/etc' to path '/models'.\n");
}

TEST(Path, Descendants) {
    struct Case { const char* child; const char* parent; bool descendant; const char* relative; };
    // Whole components are matched, not characters, so /a/bc is not under /a/b. The remainder
    // keeps the child's letter case. A path is its own descendant with an empty remainder, so an
    // empty RelativeToParent alone doesn't tell "same path" from "unrelated".
    const Case cases[] = {
        {"/a/bc", "/a/b", false, ""},
        {"/a/b/c", "/a/b", true, "c"},
        {"/A/B/c", "/a/b", true, "c"},
        {"/a/b/C/d", "/a/b", true, "C/d"},
        {"/a/b/C/d", "/a/x", false, ""},
        {"/a/b", "/a/b", true, ""},
        {"/a/b", "", false, ""},
        {"", "/a", false, ""},
        {"/a", "/a/b", false, ""},
        // A parent that ends in '/': the root holds every path.
        {"/", "/", true, ""},
        {"/etc/hosts", "/", true, "etc/hosts"},
        {"/x", "/", true, "x"},
    };
    for (const Case& c : cases) {
        const Path child(c.child), parent(c.parent);
        EXPECT_EQ(child.IsDescendantOf(parent), c.descendant) << c.child << " under " << c.parent;
        EXPECT_EQ(child.RelativeToParent(parent), c.relative) << c.child << " under " << c.parent;
    }
}

}  // namespace
