// Any bytes from an HTTP client, in pieces of any size, through the fleet's request reader and router.

#include "fleet/exposition.h"
#include "fleet/http.h"
#include "rig.h"

#include <QCoreApplication>

using namespace orvel;
using fuzz::fail;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte chooses the piece size, so an empty input has nothing to feed.
    if (size == 0)
        return 0;
    // Pieces run from 1 to 256 bytes: a first byte of 0 gives single bytes, 255 gives 256. Only
    // the bytes after the first are fed.
    const std::size_t piece = std::size_t(data[0]) + 1;
    fleet::RequestReader reader;
    std::size_t fed = 0;
    for (std::size_t at = 1; at < size; at += piece) {
        // The last piece takes what is left: with size 10 and pieces of 4, the reader gets 4, 4
        // and then 1 byte.
        const std::size_t n = std::min(piece, size - at);
        reader.feed(QByteArrayView(reinterpret_cast<const char *>(data) + at, qsizetype(n)));
        fed += n;
        // Feeding stops as soon as the reader decides, so fed counts only what it was given up to
        // then, whole pieces included.
        if (reader.state() != fleet::RequestReader::State::Incomplete)
            break;
    }
    switch (reader.state()) {
    case fleet::RequestReader::State::TooLarge:
        // TooLarge is accepted only once at least the head limit has been fed; fed may pass that
        // limit, since the last piece can overshoot it.
        if (fed < std::size_t(fleet::kLongestRequestHead))
            fail("a head under the limit refused as too large");
        break;
    case fleet::RequestReader::State::Incomplete:
        break;
    case fleet::RequestReader::State::Malformed:
        break;
    case fleet::RequestReader::State::Complete: {
        const fleet::Request &request = reader.request();
        if (request.method.isEmpty() || !request.target.startsWith('/') || request.target.contains(' '))
            fail("a request without a method or a target of one path");
        fleet::Pages pages;
        // Each page gives a fixed one-letter body, and probe answers only for the id "a", with
        // nullopt for any other.
        pages.metrics = [] { return fleet::Response{200, fleet::kMetricsContentType, "m", {}}; };
        pages.status = [] { return fleet::Response{200, "text/html", "s", {}}; };
        pages.probe = [](const QString &id) -> std::optional<fleet::Response> {
            if (id != u"a")
                return std::nullopt;
            return fleet::Response{200, fleet::kMetricsContentType, "p", {}};
        };
        const fleet::Response response = fleet::route(request, pages);
        // Only GET and HEAD may be served: any other method must get 405, and these two must never
        // get it.
        const bool readable = request.method == "GET" || request.method == "HEAD";
        if (!readable && response.status != 405)
            fail("a method other than GET and HEAD not refused");
        if (readable && response.status == 405)
            fail("GET or HEAD refused");
        const QByteArray head = fleet::serialize(response, false);
        // The head must end in the blank line that closes it and hold no other, so nothing before
        // its end could be taken for that end.
        if (!head.endsWith("\r\n\r\n") || head.count("\r\n\r\n") != 1)
            fail("a response head not ended once");
        break;
    }
    }
    return 0;
}
