// Display names from the EDIDs of the kernel's DRM connectors.
#include "framework/CopyLocalDisplayName.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "appkit/Screen.h"
#include "framework/MVExtensions.h"

namespace {

constexpr size_t EDIDBlockLength = 128;
constexpr unsigned char EDIDHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t DescriptorOffsets[4] = {54, 72, 90, 108};
constexpr size_t DescriptorLength = 18;
constexpr size_t DescriptorTextLength = 13;
constexpr unsigned char MonitorNameTag = 0xFC;
// More than any real EDID (the base block and up to 255 extensions).
constexpr std::streamsize MaximumEDIDLength = 256 * EDIDBlockLength;

char* copyString(const std::string& text)
{
    if (text.empty())
        return nullptr;
    char* result = static_cast<char*>(std::malloc(text.size() + 1));
    if (!result)
        return nullptr;
    std::memcpy(result, text.data(), text.size() + 1);
    return result;
}

// Reads a small sysfs attribute; false when it cannot be read.
bool readFile(const std::filesystem::path& path, std::string& contents, std::streamsize limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    contents.assign(static_cast<size_t>(limit), '\0');
    in.read(contents.data(), limit);
    contents.resize(static_cast<size_t>(in.gcount()));
    return !in.bad();
}

bool parseConnectorID(const std::string& text, uint32_t& id)
{
    size_t i = 0;
    unsigned long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > UINT32_MAX)
            return false;
        ++i;
    }
    if (i == 0)
        return false;
    while (i < text.size() && (text[i] == '\n' || text[i] == ' '))
        ++i;
    if (i != text.size())
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

// Appends a byte of the descriptor text (code page 437 in practice ASCII;
// other bytes are taken as Latin-1) as UTF-8.
void appendAsUTF8(std::string& out, unsigned char c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

char* copyDisplayNameFromEDID(const unsigned char* edid, size_t length)
{
    if (!edid || length < EDIDBlockLength)
        return nullptr;
    if (std::memcmp(edid, EDIDHeader, sizeof EDIDHeader) != 0)
        return nullptr;
    unsigned sum = 0;
    for (size_t i = 0; i < EDIDBlockLength; ++i)
        sum += edid[i];
    if (sum % 256 != 0)
        return nullptr;

    // A long name is split over several name descriptors, in order.
    std::string name;
    for (size_t offset : DescriptorOffsets) {
        const unsigned char* d = edid + offset;
        // A display descriptor has a zero pixel clock (bytes 0-1) and a zero
        // byte 2; otherwise it is a detailed timing.
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != MonitorNameTag)
            continue;
        const unsigned char* text = d + 5;
        for (size_t i = 0; i < DescriptorTextLength && 5 + i < DescriptorLength; ++i) {
            if (text[i] == 0x0A || text[i] == 0x00)
                break;
            appendAsUTF8(name, text[i]);
        }
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return copyString(name);   // a blank or missing name is none
}

} // namespace

extern "C" char* MVCopyDisplayNameFromEDID(const unsigned char* edid, size_t length)
{
    try {
        return copyDisplayNameFromEDID(edid, length);
    } catch (...) {
        // Out of memory: no name rather than an exception through C.
        return nullptr;
    }
}

extern "C" char* MVCopyLocalDisplayNameWithSysfsRoot(uint32_t displayID, const char* sysfsRoot)
{
    if (displayID == 0 || !sysfsRoot || !*sysfsRoot)
        return nullptr;
    try {
        namespace fs = std::filesystem;
        const fs::path drm = fs::path(sysfsRoot) / "class" / "drm";
        std::error_code ec;
        fs::directory_iterator it(drm, ec);
        if (ec)
            return nullptr;
        // Connector ids are numbered per graphics card, so two cards may both
        // have a connector with this id. Only a connector with a display
        // attached (an EDID) can be the one meant; cards are taken in order
        // so that the answer does not depend on the folder's listing order.
        std::vector<fs::path> connectors;
        for (const fs::directory_entry& entry : it)
            connectors.push_back(entry.path());
        std::sort(connectors.begin(), connectors.end());
        for (const fs::path& connector : connectors) {
            std::string idText;
            uint32_t id = 0;
            if (!readFile(connector / "connector_id", idText, 32) || !parseConnectorID(idText, id)
                || id != displayID)
                continue;
            std::string edid;
            if (!readFile(connector / "edid", edid, MaximumEDIDLength) || edid.empty())
                continue;
            return MVCopyDisplayNameFromEDID(reinterpret_cast<const unsigned char*>(edid.data()), edid.size());
        }
    } catch (...) {
        // A folder that vanishes while it is read, or memory running out:
        // the display then has no name.
    }
    return nullptr;
}

extern "C" char* CopyLocalDisplayName(uint32_t displayID)
{
    return MVCopyLocalDisplayNameWithSysfsRoot(displayID, "/sys");
}

extern "C" void MVReleaseDisplayName(char* name)
{
    std::free(name);
}

namespace MVExtensions {

QString humanReadableName(const platform::Screen& screen)
{
    char* name = CopyLocalDisplayName(screen.displayID());
    if (!name)
        return QString();
    QString result = QString::fromUtf8(name);
    MVReleaseDisplayName(name);
    return result;
}

} // namespace MVExtensions
