// Build-time tool: turns a list of files into a C++ header and source that carry their
// contents as constants, with a table of names and contents. The one generator of the build's
// embedded files (patch/EmbedFiles.cmake runs it): the plug-in's patch files and the patch
// runtime's built-in client scripts.
//
//   embedfiles <class name> <list file> <output header> <output source>
//
// The class name may be qualified by namespaces (vesper::EmbeddedWebAssets). The list file has
// one file a line: <embedded name>|<path>[|<symbol>]. The symbol names the content's array;
// without it the embedded name with every other character than a letter or digit turned into
// '_' is used.

#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    struct Entry
    {
        std::string name, path, symbol, content;
    };

    void check (bool condition, const std::string& message)
    {
        if (! condition)
            throw std::runtime_error (message);
    }

    std::string makeSymbol (const std::string& name)
    {
        std::string symbol;

        for (auto c : name)
            symbol += std::isalnum (static_cast<unsigned char> (c)) ? c : '_';

        return symbol;
    }

    bool isIdentifier (const std::string& text)
    {
        if (text.empty() || std::isdigit (static_cast<unsigned char> (text[0])))
            return false;

        for (auto c : text)
            if (! (std::isalnum (static_cast<unsigned char> (c)) || c == '_'))
                return false;

        return true;
    }

    std::string readFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        check (in.good(), "cannot read " + path);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    std::vector<Entry> readList (const std::string& listFile)
    {
        std::istringstream lines (readFile (listFile));
        std::vector<Entry> entries;

        for (std::string line; std::getline (lines, line);)
        {
            if (line.empty())
                continue;

            Entry entry;
            auto bar = line.find ('|');
            check (bar != std::string::npos && bar > 0, "a line of the list lacks <name>|<path>: " + line);
            entry.name = line.substr (0, bar);
            auto rest = line.substr (bar + 1);
            auto secondBar = rest.find ('|');
            entry.path = rest.substr (0, secondBar);
            entry.symbol = secondBar == std::string::npos ? makeSymbol (entry.name) : rest.substr (secondBar + 1);
            check (isIdentifier (entry.symbol), "not a C++ name: " + entry.symbol);

            for (auto& other : entries)
            {
                check (other.name != entry.name, "listed twice: " + entry.name);
                check (other.symbol != entry.symbol, "two files share the name " + entry.symbol);
            }

            entry.content = readFile (entry.path);
            check (! entry.content.empty(), "an embedded file must not be empty: " + entry.path);
            entries.push_back (std::move (entry));
        }

        check (! entries.empty(), "the list names no files");
        return entries;
    }

    /// A C++ string literal of the name, escaping what needs it.
    std::string quoted (const std::string& text)
    {
        std::string result = "\"";

        for (auto c : text)
        {
            check (c != '\n' && c != '\r', "a name holds a line break");

            if (c == '"' || c == '\\')
                result += '\\';

            result += c;
        }

        return result + "\"";
    }

    /// The content as lines of hexadecimal escapes, which hold any byte, zero included.
    std::string literalLines (const std::string& content)
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string result;

        for (size_t i = 0; i < content.size(); ++i)
        {
            if (i % 64 == 0)
                result += (i == 0 ? "    \"" : "\"\n    \"");

            auto byte = static_cast<unsigned char> (content[i]);
            result += "\\x";
            result += digits[byte >> 4];
            result += digits[byte & 15];
        }

        return result + "\"";
    }

    /// A class name split into its namespaces ("a::b") and its own name.
    struct QualifiedName
    {
        std::string scope, name;

        std::string full() const    { return scope.empty() ? name : scope + "::" + name; }
    };

    QualifiedName splitClassName (const std::string& text)
    {
        auto last = text.rfind ("::");
        QualifiedName result { last == std::string::npos ? std::string() : text.substr (0, last),
                               last == std::string::npos ? text : text.substr (last + 2) };

        check (isIdentifier (result.name), "not a C++ name: " + text);

        for (size_t start = 0; start < result.scope.size();)
        {
            auto end = result.scope.find ("::", start);
            check (isIdentifier (result.scope.substr (start, end == std::string::npos ? std::string::npos : end - start)),
                   "not a C++ name: " + text);
            start = end == std::string::npos ? result.scope.size() : end + 2;
        }

        return result;
    }

    void writeIfChanged (const std::string& path, const std::string& text)
    {
        {
            std::ifstream existing (path, std::ios::binary);

            if (existing.good())
            {
                std::ostringstream old;
                old << existing.rdbuf();

                if (old.str() == text)
                    return;
            }
        }

        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out << text;
        check (out.good(), "cannot write " + path);
    }

    std::string makeHeader (const QualifiedName& className, const std::vector<Entry>& entries)
    {
        std::ostringstream h;
        h << "// Generated at build time from the embedded files' list; do not edit.\n"
             "#pragma once\n\n"
             "#include <array>\n"
             "#include <cstddef>\n"
             "#include <string_view>\n\n";

        if (! className.scope.empty())
            h << "namespace " << className.scope << "\n{\n\n";

        h << "struct " << className.name << "\n"
             "{\n"
             "    /// One embedded file: its name and its bytes (which may hold zeros).\n"
             "    struct File\n"
             "    {\n"
             "        std::string_view name, content;\n"
             "    };\n\n"
             "    /// Every embedded file, in the order of the list.\n"
             "    static const std::array<File, " << entries.size() << "> files;\n\n";

        for (auto& e : entries)
            h << "    static const char " << e.symbol << "[" << e.content.size() + 1 << "];\n";

        h << "\n"
             "    /// Returns the file whose name is exactly this one, or nullptr.\n"
             "    static const File* findFile (std::string_view name) noexcept\n"
             "    {\n"
             "        for (auto& file : files)\n"
             "            if (file.name == name)\n"
             "                return &file;\n\n"
             "        return nullptr;\n"
             "    }\n"
             "};\n";

        if (! className.scope.empty())
            h << "\n} // namespace " << className.scope << "\n";

        return h.str();
    }

    std::string makeSource (const std::string& className, const std::string& headerName, const std::vector<Entry>& entries)
    {
        std::ostringstream s;
        s << "// Generated at build time from the embedded files' list; do not edit.\n"
             "#include \"" << headerName << "\"\n\n";

        for (auto& e : entries)
            s << "// " << e.name << "\n"
              << "const char " << className << "::" << e.symbol << "[" << e.content.size() + 1 << "] =\n"
              << literalLines (e.content) << ";\n\n";

        s << "const std::array<" << className << "::File, " << entries.size() << "> " << className << "::files\n{{\n";

        for (auto& e : entries)
            s << "    { " << quoted (e.name) << ", { " << e.symbol << ", " << e.content.size() << " } },\n";

        s << "}};\n";
        return s.str();
    }
}

int main (int argc, char** argv)
{
    try
    {
        check (argc == 5, "usage: embedfiles <class name> <list file> <output header> <output source>");
        const std::string header (argv[3]), source (argv[4]);
        const auto className = splitClassName (argv[1]);

        auto entries = readList (argv[2]);
        auto headerName = header.substr (header.find_last_of ('/') + 1);

        writeIfChanged (header, makeHeader (className, entries));
        writeIfChanged (source, makeSource (className.full(), headerName, entries));
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "embedfiles: " << e.what() << "\n";
        return 1;
    }
}
