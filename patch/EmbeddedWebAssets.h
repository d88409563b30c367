#pragma once

#include <array>
#include <string_view>

/*
    The platform's client scripts and logo, built into the runtime so that a view finds them
    under "vesper_api/" even when its patch does not carry them. The build fills the table
    from the client-script folder; an entry whose file was not there has no content.
*/
namespace vesper::EmbeddedWebAssets
{

/// One built-in file: its name below "vesper_api/" and its bytes.
struct File
{
    std::string_view name;
    std::string_view content;
};

/// Every built-in file, by name.
extern const std::array<File, 10> files;

} // namespace vesper::EmbeddedWebAssets
