#include "protocol/reply.h"

#include "protocol/frame.h"

namespace orvel::protocol {

namespace {

const StatusQuery *statusQueryFor(std::string_view lastCommand)
{
    // Compared whole, CR included: "POWR????" without its CR is no query.
    if (lastCommand.size() != kFrameLength || lastCommand.back() != kCR)
        return nullptr;
    const std::string_view command = lastCommand.substr(0, kCommandLength);
    for (const StatusQuery &query : kStatusQueries) {
        if (query.command == command)
            return &query;
    }
    return nullptr;
}

} // namespace

std::optional<std::string> interpretReply(std::string_view lastCommand, std::string_view rxdText)
{
    const StatusQuery *query = statusQueryFor(lastCommand);
    if (!query)
        return std::nullopt;
    const std::string_view head = rxdText.substr(0, kReplyHeadLength);

    if (query->rule == StatusRule::LampFigure) {
        // Whatever the head holds is shown, tokens included; digits keep their separating spaces.
        std::string text(head);
        for (char &c : text) {
            if (c == '_')
                c = ' ';
        }
        text.append(query->suffix);
        return text;
    }

    for (const StatusRow &row : kStatusTable) {
        if (row.command == query->command && row.head == head)
            return std::string(row.text);
    }
    if (query->rule == StatusRule::TableOrError)
        return std::string(kErrorStatus);
    return std::nullopt;
}

} // namespace orvel::protocol
