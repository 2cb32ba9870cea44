// Build-time tool: turns the resource files listed in a manifest into one C++
// source file holding their bytes, the identifier and file-name tables and the
// hash table used by getEmbeddedResource.
//
//   hollowmere_embed <manifest> <output.cpp>
//
// Each manifest line is "<file name>\t<path>\t<where the file comes from>", in
// table order. Every missing or unreadable file is named before the tool fails,
// so one run shows everything that still has to be supplied.

#include "resources/resource_hash.h"
#include "resources/resource_identifier.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {
struct ManifestEntry {
  std::string fileName;
  std::string path;
  std::string origin;
  std::string identifier;
  std::string bytes;
};

std::vector<ManifestEntry> readManifest(const std::string& manifestPath, bool& ok) {
  std::vector<ManifestEntry> entries;
  std::ifstream in(manifestPath, std::ios::binary);

  if (!in) {
    std::cerr << "hollowmere_embed: cannot read the manifest " << manifestPath << "\n";
    ok = false;
    return entries;
  }

  std::string line;
  int lineNumber = 0;

  while (std::getline(in, line)) {
    ++lineNumber;

    if (line.empty()) continue;

    const auto firstTab = line.find('\t');
    const auto secondTab = firstTab == std::string::npos ? std::string::npos : line.find('\t', firstTab + 1);

    if (firstTab == std::string::npos || firstTab == 0) {
      std::cerr << "hollowmere_embed: " << manifestPath << ":" << lineNumber
                << ": expected \"<file name>\\t<path>[\\t<origin>]\"\n";
      ok = false;
      continue;
    }

    ManifestEntry entry;
    entry.fileName = line.substr(0, firstTab);
    entry.path =
        line.substr(firstTab + 1, secondTab == std::string::npos ? std::string::npos : secondTab - firstTab - 1);
    entry.origin = secondTab == std::string::npos ? std::string() : line.substr(secondTab + 1);
    entry.identifier = resourceIdentifierForFileName(entry.fileName);
    entries.push_back(std::move(entry));
  }

  return entries;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::error_code error;

  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;

  std::ifstream in(path, std::ios::binary);

  if (!in) return std::nullopt;

  std::ostringstream content;
  content << in.rdbuf();

  if (in.bad()) return std::nullopt;

  return std::move(content).str();
}

// Bytes as the body of a C++ string literal. Printable ASCII stays readable;
// everything else, and the characters with a meaning inside literals, becomes a
// three-digit octal escape, which never swallows a following digit.
void appendLiteralBody(std::string& out, const char* data, std::size_t size) {
  static const char* const octalDigits = "01234567";

  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);

    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '?') {
      out += static_cast<char>(byte);
    } else {
      out += '\\';
      out += octalDigits[(byte >> 6) & 7];
      out += octalDigits[(byte >> 3) & 7];
      out += octalDigits[byte & 7];
    }
  }
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  appendLiteralBody(out, text.data(), text.size());
  out += '"';
  return out;
}

std::string hexHash(std::uint32_t hash) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%08xu", static_cast<unsigned>(hash));
  return buffer;
}

std::string generateSource(const std::vector<ManifestEntry>& entries) {
  constexpr std::size_t bytesPerLine = 96;

  std::size_t totalBytes = 0;
  for (const auto& entry : entries) totalBytes += entry.bytes.size();

  std::string out;
  out.reserve(totalBytes * 3 + 16384);
  out +=
      "// Generated at build time by hollowmere_embed from the resource files listed in\n"
      "// the build's resource manifest. Edits are overwritten on the next build.\n\n"
      "#include \"resources/embedded_resource_entry.h\"\n"
      "#include \"resources/embedded_resources.h\"\n\n"
      "namespace\n{\n";

  for (const auto& entry : entries) {
    const auto& bytes = entry.bytes;
    const auto variable = "resource_" + entry.identifier;

    out += "// " + entry.fileName + " (" + std::to_string(bytes.size()) + " bytes)\n";
    // The literal's own terminating zero is the byte after the data that
    // the size does not count.
    out += "const char " + variable + "[] =";

    if (bytes.empty()) out += " \"\"";

    for (std::size_t offset = 0; offset < bytes.size(); offset += bytesPerLine) {
      const auto count = std::min(bytesPerLine, bytes.size() - offset);
      out += "\n    \"";
      appendLiteralBody(out, bytes.data() + offset, count);
      out += '"';
    }

    out += ";\nstatic_assert(sizeof(" + variable + ") == " + std::to_string(bytes.size()) + " + 1);\n\n";
  }

  out += "} // namespace\n\n";

  out += "const char* const embeddedResourceIds[embeddedResourceCount] = {\n";
  for (const auto& entry : entries) out += "    " + quoted(entry.identifier) + ",\n";
  out += "};\n\n";

  out += "const char* const embeddedResourceFileNames[embeddedResourceCount] = {\n";
  for (const auto& entry : entries) out += "    " + quoted(entry.fileName) + ",\n";
  out += "};\n\n";

  out += "const EmbeddedResourceEntry embeddedResourceEntries[embeddedResourceCount] = {\n";
  for (const auto& entry : entries)
    out += "    { " + hexHash(resourceIdentifierHash(entry.identifier.c_str())) + ", resource_" + entry.identifier +
           ", " + std::to_string(entry.bytes.size()) + " },\n";
  out += "};\n";

  return out;
}

bool writeIfChanged(const std::string& path, const std::string& content) {
  if (const auto existing = readWholeFile(path); existing && *existing == content) return true;

  const auto temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();

    if (!out) {
      std::cerr << "hollowmere_embed: cannot write " << temporary << "\n";
      return false;
    }
  }

  std::error_code error;
  std::filesystem::rename(temporary, path, error);

  if (error) {
    std::cerr << "hollowmere_embed: cannot replace " << path << ": " << error.message() << "\n";
    return false;
  }

  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: hollowmere_embed <manifest> <output.cpp>\n";
    return 2;
  }

  bool ok = true;
  auto entries = readManifest(argv[1], ok);

  if (entries.empty() && ok) {
    std::cerr << "hollowmere_embed: the manifest " << argv[1] << " lists no resources\n";
    ok = false;
  }

  std::vector<const ManifestEntry*> missing;

  for (auto& entry : entries) {
    auto bytes = readWholeFile(entry.path);

    if (!bytes) {
      missing.push_back(&entry);
      continue;
    }

    if (bytes->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      std::cerr << "hollowmere_embed: " << entry.path << " is too large to embed\n";
      ok = false;
      continue;
    }

    entry.bytes = std::move(*bytes);
  }

  if (!missing.empty()) {
    std::cerr << "hollowmere_embed: " << missing.size() << " of the " << entries.size()
              << " resource files to embed are missing or unreadable:\n";

    for (const auto* entry : missing) {
      std::cerr << "  missing " << entry->fileName << ": " << entry->path;
      if (!entry->origin.empty()) std::cerr << " (" << entry->origin << ")";
      std::cerr << "\n";
    }

    ok = false;
  }

  // The lookup selects by hash alone, so every identifier needs its own hash,
  // and none may hash to 0, the hash of a null or empty identifier.
  std::map<std::uint32_t, const ManifestEntry*> byHash;

  for (const auto& entry : entries) {
    const auto hash = resourceIdentifierHash(entry.identifier.c_str());

    if (hash == 0) {
      std::cerr << "hollowmere_embed: the identifier \"" << entry.identifier << "\" of " << entry.fileName
                << " hashes to 0 and could never be found\n";
      ok = false;
    } else if (const auto [it, inserted] = byHash.emplace(hash, &entry); !inserted) {
      std::cerr << "hollowmere_embed: " << entry.fileName << " (\"" << entry.identifier << "\") and "
                << it->second->fileName << " (\"" << it->second->identifier << "\") have the same hash "
                << hexHash(hash) << "\n";
      ok = false;
    }
  }

  if (!ok) {
    // A source left from an earlier run would embed outdated files.
    std::error_code ignored;
    std::filesystem::remove(argv[2], ignored);
    return 1;
  }

  return writeIfChanged(argv[2], generateSource(entries)) ? 0 : 1;
}
