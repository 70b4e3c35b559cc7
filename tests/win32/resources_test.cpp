// The resources linked into the program: version record, manifest and icon.
#include "resources/icon.h"
#include "resources/layout.h"
#include "tests/ui_probe/probe.h"
#include "ui/controls.h"
#include "ui/win32/backend.h"
#include "ui/win32/handles.h"
#include "ui/win32/system_function.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

std::wstring module_path() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    return path;
}

class VersionRecord : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring path = module_path();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u);
        data_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data_.data()));
    }

    // The string `name` of the Russian (code page 1251) block; nullptr when it is missing.
    const wchar_t* string(const std::wstring& name) {
        const std::wstring key = L"\\StringFileInfo\\041904E3\\" + name;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data_.data(), key.c_str(), &value, &length)) {
            return nullptr;
        }
        return length == 0 ? L"" : static_cast<const wchar_t*>(value);
    }

    std::vector<std::uint8_t> data_;
};

TEST_F(VersionRecord, IsRussianWithCodePage1251) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    const auto* translation = static_cast<const WORD*>(value);
    EXPECT_EQ(translation[0], 0x0419);
    EXPECT_EQ(translation[1], 1251);
    EXPECT_NE(FindResourceExW(nullptr, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1),
                              MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT)),
              nullptr);
}

TEST_F(VersionRecord, FixedVersionsAre1_2_1_42) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    for (const auto& [high, low] :
         {std::pair{fixed->dwFileVersionMS, fixed->dwFileVersionLS},
          std::pair{fixed->dwProductVersionMS, fixed->dwProductVersionLS}}) {
        EXPECT_EQ(HIWORD(high), 1);
        EXPECT_EQ(LOWORD(high), 2);
        EXPECT_EQ(HIWORD(low), 1);
        EXPECT_EQ(LOWORD(low), 42);
    }
}

TEST_F(VersionRecord, StringsAreSetOrPresentAndEmpty) {
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        {L"CompanyName", L"Velmar"},     {L"ProductName", L"KELPA"}, {L"FileVersion", L"1.2.1.42"},
        {L"ProductVersion", L"1.0.0.0"}, {L"FileDescription", L""},  {L"InternalName", L""},
        {L"LegalCopyright", L""},        {L"OriginalFilename", L""},
    };
    for (const auto& [name, text] : expected) {
        const wchar_t* value = string(name);
        ASSERT_NE(value, nullptr) << std::string(name, name + wcslen(name));
        EXPECT_STREQ(value, text);
    }
}

std::string manifest() {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (found == nullptr) {
        return {};
    }
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    return {bytes, SizeofResource(nullptr, found)};
}

TEST(Manifest, AsksForCommonControls6AndNoExecutionLevel) {
    const std::string text = manifest();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
    // A legacy program: its writes under Program Files are virtualised.
    EXPECT_EQ(text.find("requestedExecutionLevel"), std::string::npos);
    EXPECT_EQ(text.find("trustInfo"), std::string::npos);
}

// Written for Windows 7, 8, 8.1 and 10/11, so that none of them treats the program as one
// written for Vista (version lies, compatibility shims). The identifiers are Microsoft's.
TEST(Manifest, ListsTheSupportedWindowsVersions) {
    const std::string text = manifest();
    const auto section =
        text.find("<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">");
    ASSERT_NE(section, std::string::npos);
    const auto end = text.find("</compatibility>", section);
    ASSERT_NE(end, std::string::npos);
    const std::string compatibility = text.substr(section, end - section);
    struct Case {
        const char* windows;
        const char* id;
    };
    for (const Case& c : {Case{"7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
                          Case{"8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
                          Case{"8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
                          Case{"10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}}) {
        SCOPED_TRACE(c.windows);
        EXPECT_NE(compatibility.find("<supportedOS Id=\"" + std::string(c.id) + "\"/>"),
                  std::string::npos);
    }
}

// The process runs aware of each monitor's pixels per inch: the system neither stretches
// its bitmap nor hands it 96 where the screen has more.
TEST(Manifest, DeclaresPerMonitorAwarenessWithFallbacks) {
    const std::string text = manifest();
    EXPECT_NE(text.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    EXPECT_NE(text.find(">true/pm</dpiAware>"), std::string::npos);

    // What the system made of it, where it can say (Windows 10 1607 and Wine have these).
    using GetContext = HANDLE(WINAPI*)();
    using GetAwareness = int(WINAPI*)(HANDLE);
    const auto context = kelpa::ui::win32::system_function<GetContext>(
        L"user32.dll", "GetThreadDpiAwarenessContext");
    const auto awareness = kelpa::ui::win32::system_function<GetAwareness>(
        L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
    if (context == nullptr || awareness == nullptr) {
        GTEST_SKIP() << "this system cannot tell its DPI awareness";
    }
    constexpr int per_monitor_aware = 2; // DPI_AWARENESS_PER_MONITOR_AWARE
    EXPECT_EQ(awareness(context()), per_monitor_aware);
}

// The file of the module whose code runs `window`'s class (the class's own procedure: the
// window's may be a subclass of ours).
std::wstring class_module_file(HWND window) {
    const auto procedure = reinterpret_cast<LPCWSTR>(GetClassLongPtrW(window, GCLP_WNDPROC));
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            procedure, &module)) {
        return {};
    }
    std::wstring file(MAX_PATH, L'\0');
    file.resize(GetModuleFileNameW(module, file.data(), MAX_PATH));
    return file;
}

std::wstring lower(std::wstring text) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// Common controls 6 come only from the side-by-side assembly the manifest names: the
// comctl32.dll in the system folder is version 5, and without the manifest (or with one
// naming another architecture) user32 or that library runs the controls.
TEST(Manifest, WindowControlsAreCommonControls6) {
    const auto application = kelpa::ui::Application::create();
    const auto form = application->create_form(kelpa::resources::setup_window_layout());
    std::wstring system_folder(MAX_PATH, L'\0');
    system_folder.resize(GetSystemDirectoryW(system_folder.data(), MAX_PATH));
    system_folder = lower(system_folder);

    for (const char* name : {"nick_field", "russian_interface", "address_field", "next_button"}) {
        auto* widget = dynamic_cast<kelpa::ui::win32::Widget*>(kelpa::ui::find(*form, name));
        ASSERT_NE(widget, nullptr) << name;
        const std::wstring file = lower(class_module_file(widget->window()));
        EXPECT_NE(file.find(L"comctl32.dll"), std::wstring::npos) << name;
        EXPECT_EQ(file.rfind(system_folder, 0), std::wstring::npos) << name;
    }
    // A message that only the version 6 edit control knows.
    auto* edit = dynamic_cast<kelpa::ui::win32::Widget*>(kelpa::ui::find(*form, "nick_field"));
    EXPECT_TRUE(
        SendMessageW(edit->window(), EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"nick")));
}

// The icon file and the compiled-in picture are generated together; they must agree.
TEST(ProgramIcon, ResourceShowsTheCompiledInPicture) {
    using kelpa::resources::icon_size;
    using namespace kelpa::ui::win32;
    const UniqueIcon icon(
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, icon_size,
                                      icon_size, LR_DEFAULTCOLOR)));
    ASSERT_NE(icon, nullptr);

    void* bits = nullptr;
    const UniqueBitmap canvas = create_canvas(nullptr, icon_size, icon_size, &bits);
    ASSERT_NE(canvas, nullptr);
    const MemoryDC dc(nullptr);
    const Selection selected(dc.get(), canvas.get());
    // A background colour that the palette does not have shows the transparent pixels.
    constexpr std::uint32_t background = 0x123456;
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    RECT all{0, 0, icon_size, icon_size};
    FillRect(dc.get(), &all, brush);
    DeleteObject(brush);
    ASSERT_TRUE(
        DrawIconEx(dc.get(), 0, 0, icon.get(), icon_size, icon_size, 0, nullptr, DI_NORMAL));
    GdiFlush();

    // At its own size the picture is the 16 colours themselves: each pixel opaque or clear.
    const kelpa::resources::IconPicture picture = kelpa::resources::icon_picture(icon_size);
    ASSERT_EQ(picture.size, icon_size);
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    int wrong = 0;
    for (int i = 0; i < icon_size * icon_size; ++i) {
        const std::uint32_t argb = picture.pixels[static_cast<std::size_t>(i)];
        const std::uint32_t want = argb >> 24 == 0 ? background : argb & 0xFFFFFF;
        if ((pixels[i] & 0xFFFFFF) != want && wrong++ < 5) {
            ADD_FAILURE() << "pixel " << i % icon_size << "," << i / icon_size << " is " << std::hex
                          << (pixels[i] & 0xFFFFFF) << ", wanted " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The icon's group as the resource holds it: beside the sizes the program draws, the
// 32-pixel picture in 16 colours and a 256-pixel one (0 in the directory) stored as PNG, as
// Windows keeps that size, for Explorer's large views.
TEST(ProgramIcon, HoldsThe16ColourPictureAndA256PixelPng) {
#pragma pack(push, 2)
    struct GroupEntry {
        BYTE width;
        BYTE height;
        BYTE colours;
        BYTE reserved;
        WORD planes;
        WORD bits;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const auto resource = [](LPCWSTR name, LPCWSTR type) -> std::string {
        HRSRC found = FindResourceW(nullptr, name, type);
        if (found == nullptr) {
            return {};
        }
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
        return {bytes, SizeofResource(nullptr, found)};
    };
    const std::string group = resource(L"MAINICON", MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(group.size(), 6u + count * sizeof(GroupEntry));
    bool classic = false;
    std::string large;
    for (WORD i = 0; i < count; ++i) {
        GroupEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        if (entry.width == 32 && entry.height == 32 && entry.colours == 16 && entry.bits == 4) {
            classic = true;
        }
        if (entry.width == 0 && entry.height == 0) {
            EXPECT_EQ(entry.bits, 32);
            large = resource(MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3)); // RT_ICON
        }
    }
    EXPECT_TRUE(classic) << "no 32-pixel picture in 16 colours";
    ASSERT_GE(large.size(), 24u) << "no 256-pixel picture";
    EXPECT_EQ(large.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(large.substr(12, 4), "IHDR");
    // Width and height, big-endian: 256 each.
    EXPECT_EQ(large.substr(16, 8), std::string("\0\0\x01\0\0\0\x01\0", 8));
}

// Every size the icon is drawn at is in the icon file, and shows the picture made for that
// size (its alpha laid over white) when Windows asks for exactly that size.
TEST(ProgramIcon, EverySizeIsInTheResource) {
    using namespace kelpa::ui::win32;
    for (const int size : kelpa::resources::icon_sizes) {
        SCOPED_TRACE(size);
        const UniqueIcon icon(static_cast<HICON>(LoadImageW(
            GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
        ASSERT_NE(icon, nullptr);
        void* bits = nullptr;
        const UniqueBitmap canvas = create_canvas(nullptr, size, size, &bits);
        ASSERT_NE(canvas, nullptr);
        const MemoryDC dc(nullptr);
        const Selection selected(dc.get(), canvas.get());
        std::fill_n(static_cast<std::uint32_t*>(bits), size * size, 0xFFFFFFu);
        ASSERT_TRUE(DrawIconEx(dc.get(), 0, 0, icon.get(), size, size, 0, nullptr, DI_NORMAL));
        GdiFlush();

        const kelpa::resources::IconPicture picture = kelpa::resources::icon_picture(size);
        ASSERT_EQ(picture.size, size);
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        int wrong = 0;
        for (int i = 0; i < size * size; ++i) {
            const std::uint32_t argb = picture.pixels[static_cast<std::size_t>(i)];
            const unsigned alpha = argb >> 24;
            for (const int shift : {0, 8, 16}) {
                const unsigned colour = argb >> shift & 0xFF;
                const unsigned want = (colour * alpha + 255 * (255 - alpha) + 127) / 255;
                const unsigned got = pixels[i] >> shift & 0xFF;
                if ((got > want ? got - want : want - got) > 3 && wrong++ < 5) {
                    ADD_FAILURE() << "pixel " << i % size << "," << i / size << " is " << std::hex
                                  << (pixels[i] & 0xFFFFFF) << ", picture " << argb;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
