// The connect dialog in a headless GUI context, driven as a person would: clicks on its fields,
// rows, check boxes and buttons, typed text and keys. The tests of its discovery run in a network
// of their own, so that nothing else answers discovery there.
#include "connect_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_gui.h"
#include "debugger_ui.h"
#include "support/discovery_peer.h"
#include "support/private_network.h"
#include "support/wait_for.h"
#include "vokra_core/net/message_server.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {
namespace {

class ConnectDialogTest : public ::testing::Test {
public:
    // For a child process, which has no test runner: a fixture of its own around body.
    static void Run(const std::function<void(ConnectDialogTest&)>& body) {
        struct Child : ConnectDialogTest {
            void TestBody() override {}
        } child;
        body(child);
    }
    void ListAndConnect();
    void CloseEachWay();

protected:
    ConnectDialogTest() { ui._client = &client; }

    // One frame of the dialog; open tells whether the popup is open after it. Every connection
    // the dialog starts is recorded.
    void Draw() {
        ui.DrawConnectDialog();
        if (ui._port != 0 || !ui._address.empty()) connections.push_back(ui._address + ":" + std::to_string(ui._port));
        ui._address.clear();
        ui._port = 0;
        open = ImGui::IsPopupOpen("Connect");
    }
    const test::HeadlessGui::Body body = [this] { Draw(); };

    void Open() {
        ui._openConnectDialog = true;
        gui.Frames(2, body);
    }

    static ImGuiWindow* Popup() { return test::HeadlessGui::FindWindow("Connect"); }
    static ImGuiWindow* List() { return test::HeadlessGui::FindWindow("Connect", "##servers"); }
    static const ImGuiStyle& Style() { return ImGui::GetStyle(); }

    // Where the widgets are, from the dialog's layout: the address row first, the list, then
    // the options and the buttons, each row one frame height and the item spacing apart.
    static ImVec2 AddressField() {
        const ImVec2 start = Popup()->DC.CursorStartPos;
        return {start.x + ImGui::CalcTextSize("Address").x + Style().ItemSpacing.x + 80, start.y + ImGui::GetFrameHeight() / 2};
    }
    static ImVec2 PortField() {
        const ImVec2 address = AddressField();
        return {address.x + 80 + Style().ItemSpacing.x * 2 + ImGui::CalcTextSize("Port").x + 30, address.y};
    }
    static ImVec2 Row(int index) {
        const ImVec2 start = List()->DC.CursorStartPos;
        const float height = ImGui::GetFontSize();
        return {start.x + 20, start.y + index * (height + Style().ItemSpacing.y) + height / 2};
    }
    static float OptionsY() {
        return List()->Pos.y + List()->Size.y + Style().ItemSpacing.y + ImGui::GetFrameHeight() / 2;
    }
    static ImVec2 AutoReconnectBox() { return {Popup()->DC.CursorStartPos.x + ImGui::GetFrameHeight() / 2, OptionsY()}; }
    static ImVec2 StartPausedBox() {
        const float boxAndLabel = ImGui::GetFrameHeight() + Style().ItemInnerSpacing.x + ImGui::CalcTextSize("Auto Reconnect").x;
        return {Popup()->DC.CursorStartPos.x + boxAndLabel + 15 + ImGui::GetFrameHeight() / 2, OptionsY()};
    }
    static float ButtonWidth(const char* label) { return ImGui::CalcTextSize(label).x + 2 * Style().FramePadding.x; }
    static ImVec2 ConnectButton() {
        const float available = Popup()->WorkRect.Max.x - Popup()->DC.CursorStartPos.x;
        const float left = available - (ButtonWidth("Connect") + Style().ItemSpacing.x + ButtonWidth("Cancel"));
        return {Popup()->Pos.x + left + ButtonWidth("Connect") / 2, OptionsY() + ImGui::GetFrameHeightWithSpacing()};
    }
    static ImVec2 CancelButton() {
        const ImVec2 connect = ConnectButton();
        return {connect.x + ButtonWidth("Connect") / 2 + Style().ItemSpacing.x + ButtonWidth("Cancel") / 2, connect.y};
    }

    // Click into a field, select all of it and type over it.
    void Retype(ImVec2 field, const char* text) {
        gui.ClickAt(field, body);
        ImGui::GetIO().KeyCtrl = true;
        gui.Press(ImGuiKey_A, body);
        ImGui::GetIO().KeyCtrl = false;
        if (text[0] == '\0') {
            gui.Press(ImGuiKey_Delete, body);
        } else {
            gui.Type(text, body);
        }
    }

    DebugClient client;
    DebuggerUi ui;
    test::HeadlessGui gui;
    std::vector<std::string> connections;  // "address:port"
    bool open = false;
};

TEST(ConnectDialogFilters, AcceptDigitsAndForTheAddressDots) {
    struct Case { ImWchar c; bool address; bool port; };
    const Case cases[] = {{'0', true, true}, {'9', true, true}, {'.', true, false}, {':', false, false},
                          {'a', false, false}, {' ', false, false}, {'-', false, false}, {0x0660, false, false}};
    for (const Case& c : cases) {
        ImGuiInputTextCallbackData data;
        data.EventChar = c.c;
        EXPECT_EQ(FilterAddressChar(&data) == 0, c.address) << c.c;
        EXPECT_EQ(FilterPortChar(&data) == 0, c.port) << c.c;
    }
}

TEST(ConnectDialogRows, AddressPortLabelAndNote) {
    const uint64_t ours = 42;
    struct Case { const char* address; uint16_t port; const char* label; uint16_t clients; uint16_t max; uint64_t version; std::string row; };
    const Case cases[] = {
        {"127.0.0.1", 7333, "sim", 0, 4, ours, "127.0.0.1:7333         sim"},
        {"127.0.0.1", 7333, "sim", 0, 4, 7, "127.0.0.1:7333         sim (incompatible)"},
        {"127.0.0.1", 7333, "sim", 4, 4, ours, "127.0.0.1:7333         sim (busy)"},
        {"127.0.0.1", 7333, "sim", 4, 4, 7, "127.0.0.1:7333         sim (incompatible)"},
        {"255.255.255.255", 65535, "", 1, 4, ours, "255.255.255.255:65535  "},
        {"10.0.0.1", 1, "%s%n%d", 1, 4, ours, "10.0.0.1:1             %s%n%d"},
    };
    for (const Case& c : cases) {
        net::ServerInfo server;
        server.address = c.address;
        server.port = c.port;
        server.label = c.label;
        server.numClients = c.clients;
        server.maxClients = c.max;
        server.version = c.version;
        EXPECT_EQ(FormatServerRow(server, ours), c.row) << c.row;
    }
}

TEST(ConnectDialogRows, LongLabelsAreCutTo159Bytes) {
    net::ServerInfo server;
    server.address = "127.0.0.1";
    server.port = 7333;
    server.label = std::string(5000, 'x').c_str();
    server.version = 1;
    const std::string row = FormatServerRow(server, 1);
    EXPECT_EQ(row.size(), 159u);
    EXPECT_EQ(row.substr(0, 23), "127.0.0.1:7333         ");
}

TEST_F(ConnectDialogTest, OpensWithTheDefaultsWhateverWasTypedBefore) {
    EXPECT_FALSE(open);
    Open();
    ASSERT_TRUE(open);
    EXPECT_STREQ(ui._addressInput, "127.0.0.1");
    EXPECT_STREQ(ui._portInput, "7333");
    EXPECT_TRUE(ui._startPaused);
    EXPECT_TRUE(ui._autoReconnect);
    EXPECT_EQ(Popup()->Size.x, 540);
    EXPECT_EQ(Popup()->Size.y, 400);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    EXPECT_FLOAT_EQ(Popup()->Pos.x, (display.x - 540) / 2.0f);
    EXPECT_FLOAT_EQ(Popup()->Pos.y, (display.y - 400) / 2.0f);
    EXPECT_FALSE(Popup()->ScrollbarY) << "the list leaves room for the options and the buttons";

    Retype(AddressField(), "10.1.2.3");
    Retype(PortField(), "99");
    gui.ClickAt(StartPausedBox(), body);
    gui.ClickAt(AutoReconnectBox(), body);
    EXPECT_STREQ(ui._addressInput, "10.1.2.3");
    EXPECT_STREQ(ui._portInput, "99");
    EXPECT_FALSE(ui._startPaused);
    EXPECT_FALSE(ui._autoReconnect);

    gui.ClickAt(CancelButton(), body);
    EXPECT_FALSE(open);
    EXPECT_TRUE(connections.empty());
    Open();
    EXPECT_STREQ(ui._addressInput, "127.0.0.1");
    EXPECT_STREQ(ui._portInput, "7333");
    EXPECT_TRUE(ui._startPaused);
    EXPECT_FALSE(ui._autoReconnect) << "kept across openings";
}

TEST_F(ConnectDialogTest, FieldsTakeOnlyTheirCharacters) {
    Open();
    Retype(AddressField(), "1a:2.b3");
    EXPECT_STREQ(ui._addressInput, "12.3");
    Retype(PortField(), "7.3x3");
    EXPECT_STREQ(ui._portInput, "733");
    Retype(PortField(), "123456789");
    EXPECT_STREQ(ui._portInput, "12345") << "five digits fit the field";
}

TEST_F(ConnectDialogTest, EnterConnectsOnlyWithAValidAddressAndPort) {
    struct Case { const char* address; const char* port; bool connects; uint16_t parsed; };
    const Case cases[] = {{"10.1.2.3", "7333", true, 7333}, {"0.0.0.0", "0", true, 0},
                          {"256.1.1.1", "7333", false, 0},  {"01.2.3.4", "7333", false, 0},
                          {"1.2.3", "7333", false, 0},      {"127.0.0.1", "", false, 0},
                          {"127.0.0.1", "65536", false, 0}, {"", "7333", false, 0}};
    for (const Case& c : cases) {
        connections.clear();
        Open();
        Retype(AddressField(), c.address);
        Retype(PortField(), c.port);
        gui.Press(ImGuiKey_Enter, body);
        ASSERT_EQ(connections.size(), c.connects ? 1u : 0u) << c.address << ":" << c.port;
        EXPECT_EQ(open, !c.connects) << c.address << ":" << c.port;
        if (c.connects) {
            EXPECT_EQ(connections[0], std::string(c.address) + ":" + std::to_string(c.parsed));
        }
        // The button is as dead as Enter.
        gui.ClickAt(ConnectButton(), body);
        EXPECT_EQ(connections.size(), c.connects ? 1u : 0u) << c.address << ":" << c.port;
        if (open) gui.Press(ImGuiKey_Escape, body);
        EXPECT_FALSE(open);
    }
}

TEST_F(ConnectDialogTest, ConnectButtonSetsTheStepModeFirst) {
    struct Case { bool startPaused; StepMode mode; };
    for (const Case& c : {Case{false, StepMode::Play}, Case{true, StepMode::Pause}}) {
        connections.clear();
        Open();
        if (!c.startPaused) gui.ClickAt(StartPausedBox(), body);
        gui.ClickAt(ConnectButton(), body);
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0], "127.0.0.1:7333");
        EXPECT_EQ(client.GetStepMode(), c.mode);
        EXPECT_FALSE(open);
    }
}

TEST_F(ConnectDialogTest, EscapeAndCloseRequestsCloseWithoutConnecting) {
    Open();
    gui.Press(ImGuiKey_Escape, body);
    EXPECT_FALSE(open);

    Open();
    ui._closeConnectDialog = true;
    gui.Frame(body);
    EXPECT_FALSE(open);

    // Both requests before one frame: the dialog stays closed, and the open request is gone.
    ui._openConnectDialog = true;
    ui._closeConnectDialog = true;
    gui.Frames(3, body);
    EXPECT_FALSE(open);
    EXPECT_FALSE(ui._openConnectDialog);
    EXPECT_TRUE(connections.empty());
}

// On the main window as it is when the dialog shows: centred on it and no larger; a window that
// shrinks while the dialog is open takes it back inside. Either way its Cancel button is in reach.
TEST_F(ConnectDialogTest, StandsInsideTheMainWindowWhenShownAndAsTheWindowShrinks) {
    struct Case {
        const char* what;
        ImVec2 shownOn;
        ImVec2 then;
    };
    const Case cases[] = {{"large window", {1920, 1080}, {1920, 1080}},
                          {"800 x 600", {800, 600}, {800, 600}},
                          {"smaller than the dialog", {400, 300}, {400, 300}},
                          {"1280 x 720, then 800 x 600", {1280, 720}, {800, 600}},
                          {"1280 x 720, then smaller than the dialog", {1280, 720}, {500, 350}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImGui::GetIO().DisplaySize = c.shownOn;
        Open();
        ASSERT_TRUE(open);
        const ImRect shown = Popup()->Rect();
        const ImVec2 size(std::min(540.0f, c.shownOn.x), std::min(400.0f, c.shownOn.y));
        EXPECT_NEAR(shown.GetWidth(), size.x, 1.0f);
        EXPECT_NEAR(shown.GetHeight(), size.y, 1.0f);
        EXPECT_NEAR(shown.GetCenter().x, c.shownOn.x / 2, 1.0f);
        EXPECT_NEAR(shown.GetCenter().y, c.shownOn.y / 2, 1.0f);

        ImGui::GetIO().DisplaySize = c.then;
        gui.Frames(2, body);
        const ImRect inside = Popup()->Rect();
        EXPECT_GE(inside.Min.x, -0.5f);
        EXPECT_GE(inside.Min.y, -0.5f);
        EXPECT_LE(inside.Max.x, c.then.x + 0.5f);
        EXPECT_LE(inside.Max.y, c.then.y + 0.5f);
        gui.ClickAt(CancelButton(), body);
        EXPECT_FALSE(open) << "Cancel out of reach";
        EXPECT_TRUE(connections.empty());
    }
}

// Servers that answer discovery on the standard port, on TCP ports the system chooses.
class ListedServers {
public:
    void Add(const char* label, uint64_t version) {
        auto server = std::make_unique<net::MessageServer>();
        server->SetVersion(version);
        server->SetDiscoveryPort(net::kDiscoveryPort);
        server->SetLoopbackOnly(true);
        server->Start(0, 4, label);
        _servers.push_back(std::move(server));
    }

private:
    std::vector<std::unique_ptr<net::MessageServer>> _servers;
};

// In a network of its own: the dialog's discovery uses the standard port, which no other test
// may answer on at the same time. The child reports what it saw, one line per check.
TEST(ConnectDialogServers, ListsDiscoveredServersAndConnectsOnDoubleClick) {
    const test::ChildResult child = test::RunInPrivateNetwork([] {
        ConnectDialogTest::Run([](ConnectDialogTest& t) { t.ListAndConnect(); });
    });
    EXPECT_TRUE(child.exited) << child.err;
    const size_t last = child.out.find('\n', child.out.find("after a double click"));
    EXPECT_EQ(child.out.substr(0, last == std::string::npos ? last : last + 1),
              "before answers: no servers found\n"
              "listed: 3, ordered by port: 1\n"
              "highlighted before a click: 0\n"
              "after a click: inputs 1, highlighted 1, open 1, connections 0\n"
              "after a double click: connections 1, to the row 1, paused 1, open 0\n")
        << child.err;
}

void ConnectDialogTest::ListAndConnect() {
    // The system chooses the servers' ports, so the row double-clicked may be the incompatible
    // server, whose refusal the client would print in the middle of the report.
    client.SetPrintFunction([](LogChannel, const char*, const char*, int) {});
    Open();
    std::printf("before answers: %s\n", test::HeadlessGui::Drew(List(), Style().Colors[ImGuiCol_TextDisabled]) ? "no servers found" : "a list");
    ListedServers servers;
    servers.Add("first", client.GetProtocolVersion());
    servers.Add(std::string(400, 'L').c_str(), client.GetProtocolVersion() + 1);
    servers.Add("\xff\xfe%s\x01\xe2\x80", client.GetProtocolVersion());
    ui._discovery.Refresh();
    for (int i = 0; i < 300 && ui._servers.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gui.Frame(body);
    }
    bool ordered = true;
    for (size_t i = 0; i + 1 < ui._servers.size(); ++i) ordered &= ui._servers[i].port < ui._servers[i + 1].port;
    std::printf("listed: %zu, ordered by port: %d\n", ui._servers.size(), ordered);
    if (ui._servers.size() != 3) return;

    // No row matches the typed 127.0.0.1:7333, so none is highlighted until one is clicked.
    gui.MoveMouseAway(body);
    std::printf("highlighted before a click: %d\n", test::HeadlessGui::Drew(List(), Style().Colors[ImGuiCol_Header]));
    gui.ClickAt(Row(1), body);
    gui.MoveMouseAway(body);
    const bool inputs = std::string(ui._addressInput) == "127.0.0.1" &&
                        std::string(ui._portInput) == std::to_string(ui._servers[1].port);
    std::printf("after a click: inputs %d, highlighted %d, open %d, connections %zu\n", inputs,
                test::HeadlessGui::Drew(List(), Style().Colors[ImGuiCol_Header]), open, connections.size());

    gui.Frames(30, body);  // past the double-click time of the last click
    const std::string row2 = "127.0.0.1:" + std::to_string(ui._servers[2].port);
    gui.DoubleClickAt(Row(2), body);
    std::printf("after a double click: connections %zu, to the row %d, paused %d, open %d\n", connections.size(),
                !connections.empty() && connections[0] == row2, client.GetStepMode() == StepMode::Pause, open);
}

// However the dialog closes, the socket of its probe closes with it: answers that anyone may
// send it cost nothing while nobody looks. Each opening probes anew, and its answer is listed.
TEST(ConnectDialogServers, ClosingTheDialogClosesItsDiscovery) {
    const test::ChildResult child = test::RunInPrivateNetwork([] {
        ConnectDialogTest::Run([](ConnectDialogTest& t) { t.CloseEachWay(); });
    });
    EXPECT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.out,
              "Escape: listed 1, open before 1, closed 1\n"
              "Cancel: listed 1, open before 1, closed 1\n"
              "close request: listed 1, open before 1, closed 1\n"
              "Connect: listed 1, open before 1, closed 1\n")
        << child.err;
}

void ConnectDialogTest::CloseEachWay() {
    client.SetPrintFunction([](LogChannel, const char*, const char*, int) {});
    test::DiscoveryPeer peer(net::kDiscoveryPort);
    struct Way {
        const char* name;
        std::function<void()> close;
    };
    const Way ways[] = {
        {"Escape", [&] { gui.Press(ImGuiKey_Escape, body); }},
        {"Cancel", [&] { gui.ClickAt(CancelButton(), body); }},
        {"close request", [&] { ui._closeConnectDialog = true; }},
        {"Connect", [&] { gui.ClickAt(ConnectButton(), body); }},
    };
    for (const Way& way : ways) {
        Open();
        const bool probed = peer.TakeProbe();
        peer.Answer(test::DiscoveryAnswer(way.name, 7400));
        const bool listed = probed && test::WaitFor([&] {
            gui.Frame(body);
            return ui._servers.size() == 1 && ui._servers[0].label == way.name;
        }, 5000);
        // An open socket takes the check's datagram and says nothing.
        const bool openBefore = probed && !peer.ProberIsClosed(100);
        way.close();
        gui.Frames(2, body);
        const bool closed = !open && test::WaitFor([&] { return peer.ProberIsClosed(100); }, 5000);
        std::printf("%s: listed %d, open before %d, closed %d\n", way.name, listed, openBefore, closed);
    }
}

}  // namespace
}  // namespace vokra::dbg
