#include "mirrorstateparser.h"

#include <algorithm>
#include <iterator>

namespace {

struct KeywordText {
    MirrorStateParser::Keyword keyword;
    const char* text;
};

// In the order in which they are tested: only the first one found acts.
const KeywordText kKeywords[] = {
    {MirrorStateParser::StopMirror, "STOP_MIRROR"},
    {MirrorStateParser::DisconnectMirror, "DISCONNECT_MIRROR"},
    {MirrorStateParser::PauseMirror, "PAUSE_MIRROR"},
    {MirrorStateParser::ResumeMirror, "RESUME_MIRROR"},
};

// Length of the longest end of block that is a proper beginning of some keyword.
int keywordStartAtEnd(const QByteArray& block)
{
    int best = 0;
    for (const KeywordText& k : kKeywords) {
        const int keywordLength = int(qstrlen(k.text));
        const int longest = std::min(keywordLength - 1, int(block.size()));
        for (int length = longest; length > best; --length) {
            if (qstrncmp(block.constData() + block.size() - length, k.text, uint(length)) == 0) {
                best = length;
                break;
            }
        }
    }
    return best;
}

} // namespace

QByteArray MirrorStateParser::feed(const QByteArray& read)
{
    const QByteArray block = m_carry + read;
    m_carry = block.right(keywordStartAtEnd(block));
    return firstKeyword(block) == NoKeyword ? QByteArray() : block;
}

MirrorStateParser::Keyword MirrorStateParser::firstKeyword(const QByteArray& block)
{
    const auto found = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                    [&](const KeywordText& k) { return block.contains(k.text); });
    return found == std::end(kKeywords) ? NoKeyword : found->keyword;
}
