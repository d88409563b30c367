#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

/*
    Opening things on the user's desktop for a view: web addresses in the default browser and
    the plug-in's manual in the default document viewer.

    Requests come from a page, so they are checked here before anything is started: only
    http and https addresses are opened, and the only file ever opened is the manual inside
    the plug-in's own bundle, found from the shared library this code was loaded from
    (<bundle>/Contents/<arch folder>/<library> gives <bundle>/Contents/Resources/manual.pdf).

    The starting itself goes through a DesktopPlatform. The system's own starts the opener
    program with an argument vector (never through a shell) and does not wait for it; tests
    install one that records instead.
*/
namespace vesper
{

/// What opening things needs from the platform.
struct DesktopPlatform
{
    virtual ~DesktopPlatform() = default;

    /// Starts the user's default application for an address or a file, without waiting for
    /// it to finish; false when it could not be started.
    virtual bool launchDefaultApplication (const std::string& target) = 0;
    /// Returns the file of the shared library (or program) that this code was loaded from; empty when unknown.
    virtual std::filesystem::path getOwnBinaryFile() = 0;
};

/// Installs the platform used to open things (nullptr puts the system's own back); returns the previous one.
std::shared_ptr<DesktopPlatform> setDesktopPlatform (std::shared_ptr<DesktopPlatform> newPlatform);
/// Returns the installed platform: the system's own unless another was installed.
std::shared_ptr<DesktopPlatform> getDesktopPlatform();
/// Returns the system's own platform.
std::shared_ptr<DesktopPlatform> createSystemDesktopPlatform();

/// Longer addresses are never opened.
static constexpr size_t maxOpenableURLLength = 8192;

/// True for an address that may be opened: "http://" or "https://" (any case) followed by
/// something, with no blanks or control characters, at most maxOpenableURLLength bytes.
bool isOpenableURL (std::string_view url);

/// Opens an address in the default browser if isOpenableURL allows it; true when started.
bool openExternalURL (std::string_view url);

/// Returns the manual's place for a library inside a bundle: two folders up, then Resources/manual.pdf.
std::filesystem::path getManualFileForBinary (const std::filesystem::path& binaryFile);

/// Opens the bundle's manual in the default viewer if the file exists; true when started.
bool openExternalManual();

} // namespace vesper
