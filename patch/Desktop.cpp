/*
 * Keeps one process-wide DesktopPlatform behind a mutex, creating the system's own on first
 * request, and sends every open through it after a check: addresses must pass isOpenableURL, and
 * the only file opened is the manual two folders above the platform's own binary.
 */
#include "Desktop.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

namespace vesper
{

namespace
{
    struct Installed
    {
        std::mutex lock;
        std::shared_ptr<DesktopPlatform> platform;
    };

    // Built on first use and never destroyed: a page's request may still arrive on the
    // message thread while the exit handlers of a process that ends with instances alive run.
    Installed& getInstalled()
    {
        static auto& installed = *new Installed();
        return installed;
    }

    bool startsWithIgnoringCase (std::string_view text, std::string_view prefix)
    {
        return text.size() >= prefix.size()
                && std::equal (prefix.begin(), prefix.end(), text.begin(),
                               [] (char expected, char c) { return std::tolower (static_cast<unsigned char> (c)) == expected; });
    }
}

std::shared_ptr<DesktopPlatform> setDesktopPlatform (std::shared_ptr<DesktopPlatform> newPlatform)
{
    auto& installed = getInstalled();
    std::scoped_lock lock (installed.lock);
    // After the swap newPlatform holds the previous platform, which is returned; installing
    // nullptr leaves the slot empty, so the next getDesktopPlatform makes a fresh system platform.
    std::swap (installed.platform, newPlatform);
    return newPlatform;
}

std::shared_ptr<DesktopPlatform> getDesktopPlatform()
{
    auto& installed = getInstalled();
    std::scoped_lock lock (installed.lock);

    if (installed.platform == nullptr)
        installed.platform = createSystemDesktopPlatform();

    return installed.platform;
}

bool isOpenableURL (std::string_view url)
{
    if (url.size() > maxOpenableURLLength)
        return false;

    std::string_view rest;

    if (startsWithIgnoringCase (url, "http://"))
        rest = url.substr (7);
    else if (startsWithIgnoringCase (url, "https://"))
        rest = url.substr (8);
    else
        return false;

    return ! rest.empty()
            && std::none_of (url.begin(), url.end(), [] (char c)
                             {
                                 auto byte = static_cast<unsigned char> (c);
                                 return byte <= 0x20 || byte == 0x7f;
                             });
}

bool openExternalURL (std::string_view url)
{
    if (! isOpenableURL (url))
        return false;

    return getDesktopPlatform()->launchDefaultApplication (std::string (url));
}

std::filesystem::path getManualFileForBinary (const std::filesystem::path& binaryFile)
{
    if (binaryFile.empty())
        return {};

    // For /P.vst3/Contents/x86_64-linux/P.so this gives /P.vst3/Contents/Resources/manual.pdf.
    return binaryFile.parent_path().parent_path() / "Resources" / "manual.pdf";
}

bool openExternalManual()
{
    auto platform = getDesktopPlatform();
    auto manual = getManualFileForBinary (platform->getOwnBinaryFile());
    std::error_code error;

    // The error_code overload makes a path that cannot be checked return false instead of
    // throwing.
    if (manual.empty() || ! std::filesystem::is_regular_file (manual, error))
        return false;

    return platform->launchDefaultApplication (manual.string());
}

} // namespace vesper
