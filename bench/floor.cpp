// The floor of the benchmark: the least work a streaming rewriter of GPX
// files cannot avoid. It parses the document with expat in 4096-byte chunks
// and writes every start tag (with its attributes), end tag and piece of
// character data back out, re-serialized and escaped, through one buffered
// stream. trailmark does all of this plus the rewriting of its waypoints.
//
//   trailmark_floor [file.gpx]     (reads standard input without a file)

#include <expat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int kChunkSize = 4096;

std::FILE* out = stdout;

void Write(const char* data, std::size_t size) {
  fwrite_unlocked(data, 1, size, out);
}
void Write(std::string_view text) {
  Write(text.data(), text.size());
}

// Escapes the five special characters, copying the runs between them whole.
void WriteEscaped(const char* data, std::size_t size) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::string_view entity;
    switch (data[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        continue;
    }
    Write(data + run, i - run);
    Write(entity);
    run = i + 1;
  }
  Write(data + run, size - run);
}

void XMLCALL Start(void*, const XML_Char* name, const XML_Char** attributes) {
  Write("<");
  Write(name);
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    Write(" ");
    Write(a[0]);
    Write("=\"");
    WriteEscaped(a[1], std::strlen(a[1]));
    Write("\"");
  }
  Write(">");
}

void XMLCALL End(void*, const XML_Char* name) {
  Write("</");
  Write(name);
  Write(">");
}

void XMLCALL Text(void*, const XML_Char* data, int length) {
  WriteEscaped(data, static_cast<std::size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
  std::FILE* in = stdin;
  if (argc > 1 && (in = std::fopen(argv[1], "rb")) == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 3;
  }
  static char buffer[1 << 16];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetElementHandler(parser, Start, End);
  XML_SetCharacterDataHandler(parser, Text);
  Write(R"(<?xml version="1.0" encoding="UTF-8"?>)"
        "\n");
  bool done = false;
  while (!done) {
    void* chunk = XML_GetBuffer(parser, kChunkSize);
    if (chunk == nullptr) return 4;
    const std::size_t got = std::fread(chunk, 1, kChunkSize, in);
    if (std::ferror(in)) return 5;
    done = got < static_cast<std::size_t>(kChunkSize);
    if (XML_ParseBuffer(parser, static_cast<int>(got), done) == XML_STATUS_ERROR) {
      std::fprintf(stderr, "parse error at line %lu: %s\n",
                   static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                   XML_ErrorString(XML_GetErrorCode(parser)));
      return 6;
    }
  }
  Write("\n");
  XML_ParserFree(parser);
  return std::fflush(out) == 0 ? 0 : 7;
}
