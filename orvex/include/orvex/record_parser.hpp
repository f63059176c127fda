#pragma once
// What an indexed dataset asks of the parser of its data file.

#include <concepts>
#include <istream>

namespace orvex {

// A parser of a record file:
//  - `record_type`: the record, default-constructible and copyable (iterators hand out copies);
//  - copy-constructible (each dataset keeps its own copy and all its iterators share it; the
//    index build scans with a copy of its own, so that a failed build leaves the dataset's copy
//    as it was);
//  - `readBegin(is)` (const): consumes what stands before the first record (a header line);
//    called once on every freshly opened data stream; may update mutable state of the parser;
//  - `read(is, record)` (const): reads the record that begins at the stream's position;
//  - `readSeparator(is)` (const): consumes what follows a record up to the next one and returns
//    false when no record follows.
// Each of them may throw; a parser that cannot read a record should throw, or at least leave the
// stream failed. A dataset read from several threads calls these const operations concurrently:
// a parser with mutable state is then for one thread only.
template <class P>
concept RecordParser =
    std::copy_constructible<P> && std::default_initializable<typename P::record_type> &&
    std::copyable<typename P::record_type> &&
    requires(const P& parser, std::istream& in, typename P::record_type& record) {
        parser.readBegin(in);
        parser.read(in, record);
        { parser.readSeparator(in) } -> std::convertible_to<bool>;
    };

// A parser that can also pass over a record without producing it:
//  - `skip(is)` (const): consumes the record at the stream's position exactly as `read` would
//    (the same characters, the same stream state afterwards, the same exceptions with the same
//    messages on the records `read` refuses), but need not build the record. A parser that
//    cannot tell cheaply whether a record is one `read` accepts simply reads it.
// The index build only needs to know where each record ends, so it skips records when the parser
// offers this; iterators always read.
template <class P>
concept SkippingRecordParser = RecordParser<P> && requires(const P& parser, std::istream& in) { parser.skip(in); };

}  // namespace orvex
