#include "archive_copier.hpp"

#include <cstdio>
#include <map>

#include "platform.hpp"

namespace trailmark {

std::optional<ParseFailure> CopyArchive(Input& input, ArchiveWriter& writer,
                                        const RewriteDocument& rewrite) {
  if (auto failure = input.ListMembers()) return failure;
  const std::vector<ArchiveMember>& members = input.Members();
  // The headers, and the members that are no documents, are read in
  // archive order by a reader of their own, beside the readers of the
  // documents.
  ArchiveReader headers(input);
  const auto begin = [&](std::size_t index, bool sized) -> std::optional<ParseFailure> {
    if (!headers.SkipTo(index) || !headers.IsCopyable()) {
      if (headers.Failure()) return headers.Failure();
      return MissingMemberFailure(input);
    }
    writer.Begin(headers.Entry(), sized);
    return writer.Failure();
  };
  std::size_t next = 0;  // the next member to write
  std::map<std::size_t, FilePtr> waiting;
  // Writes the members from `next` on as far as each is at hand: a member
  // that is no document, or a document rewritten before its turn.
  const auto writeReady = [&]() -> std::optional<ParseFailure> {
    for (; next < members.size(); ++next) {
      const auto spool = waiting.find(next);
      const bool document = members[next].document;
      if (document && spool == waiting.end()) return std::nullopt;
      // The size of a copied member comes from its header, which the read
      // holds it to; a rewritten document's is counted.
      if (auto failure = begin(next, !document)) return failure;
      if (document) {
        std::rewind(spool->second.get());
        if (auto failure = CopyBytes(FileByteSource(spool->second.get()), writer)) return failure;
        waiting.erase(spool);
      } else if (auto failure = CopyBytes(headers.Data(), writer)) {
        return failure;
      }
      writer.EndMember();
      if (writer.Failure()) return writer.Failure();
    }
    return std::nullopt;
  };
  auto failure =
      ForEachDocument(input, [&](const InputDocument& document) -> std::optional<ParseFailure> {
        if (auto failed = writeReady()) return failed;
        if (document.member->index == next) {
          if (auto failed = begin(next, false)) return failed;
          ArchiveMemberSink sink(writer);
          if (auto failed = rewrite(document, sink)) return failed;
          ++next;
          return writer.Failure();
        }
        FilePtr spool = platform::TemporaryFile();
        if (!spool) return WriteFailure();
        StreamSink sink(spool.get());
        if (auto failed = rewrite(document, sink)) return failed;
        if (std::fflush(spool.get()) != 0) return WriteFailure();
        waiting.emplace(document.member->index, std::move(spool));
        return std::nullopt;
      });
  if (failure) return failure;
  if (auto failed = writeReady()) return failed;
  // The copy holds every member the archive has: a document that never
  // came would leave the members from it on unwritten, and a member past
  // the last one listed is a failure of the read (Next).
  if (next < members.size()) return MissingMemberFailure(input);
  if (!headers.Next() && headers.Failure()) return headers.Failure();
  return std::nullopt;
}

}  // namespace trailmark
