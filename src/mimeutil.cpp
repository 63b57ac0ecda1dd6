/*
 * Finds the MIME text for a file suffix by walking a constant table from top to bottom. getMIME
 * puts a dot in front of the suffix and compares the result with the end of each row's extension;
 * the first hit is the answer, and the empty last row stops the walk. No lookup changes anything
 * that a later one reads, so the order of the rows alone decides between duplicates.
 */
#include "mimeutil.h"

#include <QDebug>

namespace {

// Both pointers refer to string literals, which last for the whole run, so a row owns nothing and
// needs no cleanup.
struct MimeRow {
    // Written with its leading dot and in lower case, because the comparison is case-sensitive; an
    // empty string marks the end of the table.
    const char* extension;
    const char* mime;
};

// Order matters: the first row whose extension matches wins, and some extensions come
// twice (their later rows are never reached). The empty last row ends the table.
const MimeRow mimeTable[] = {
    {".mp1", "audio/cedara"},
    {".mp2", "audio/cedara"},
    {".ra", "audio/cedara"},
    {".m4r", "audio/cedara"},
    {".omg", "audio/cedara"},
    {".dts", "audio/cedara"},
    {".ac3", "audio/cedara"},
    {".flac", "audio/cedara"},
    {".fl", "application/x-android-drm-fl"},
    {".flv", "video/cedarx"},
    {".f4v", "video/cedarx"},
    {".vob", "video/cedarx"},
    {".pmp", "video/cedarx"},
    {".3dm", "video/cedarx"},
    {".3dv", "video/cedarx"},
    {".3gp", "video/3gpp"},
    {".3gpp", "video/3gpp"},
    {".3g2", "video/3gpp2"},
    {".3gpp2", "video/3gpp2"},
    {".ape", "audio/cedara"},
    {".apk", "application/vnd.android.package-archive"},
    {".asf", "video/x-ms-asf"},
    {".aac", "audio/aac"},
    {".asf", "video/x-ms-asf"},
    {".aac", "audio/aac-adts"},
    {".amr", "audio/amr"},
    {".awb", "audio/amr-wb"},
    {".avi", "video/x-msvideo"},
    {".bmp", "image/bmp"},
    {".c", "text/plain"},
    {".csv", "text/csv"},
    {".conf", "text/plain"},
    {".cpp", "text/plain"},
    {".doc", "application/msword"},
    {".docx", "application/msword"},
    {".xls", "application/msexcel"},
    {".xlsx", "application/msexcel"},
    {".epub", "application/epub"},
    {".fb2", "application/fb2"},
    {".gif", "image/gif"},
    {".gtar", "application/x-gtar"},
    {".gz", "application/x-gzip"},
    {".h", "text/plain"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".java", "text/plain"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".js", "application/x-javascript"},
    {".log", "text/plain"},
    {".m3u", "audio/x-mpegurl"},
    {".m4a", "audio/mp4a-latm"},
    {".m4b", "audio/mp4a-latm"},
    {".m4p", "audio/mp4a-latm"},
    {".m4u", "video/vnd.mpegurl"},
    {".m4v", "video/x-m4v"},
    {".mov", "video/quicktime"},
    {".mp2", "audio/x-mpeg"},
    {".mp3", "audio/x-mpeg"},
    {".mp4", "video/mp4"},
    {".mpc", "application/vnd.mpohun.certificate"},
    {".mpe", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".mpg4", "video/mp4"},
    {".mpga", "audio/mpeg"},
    {".msg", "application/vnd.ms-outlook"},
    {".mka", "audio/x-matroska"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".m3u", "audio/x-mpegurl"},
    {".m3u", "application/x-mpegurl"},
    {".pls", "audio/x-scpls"},
    {".m3u8", "application/vnd.apple.mpegurl"},
    {".m3u8", "audio/mpegur"},
    {".m3u8", "audio/x-mpegurl"},
    {".xmf", "audio/midi"},
    {".rtttl", "audio/midi"},
    {".smf", "audio/sp-midi"},
    {".imy", "audio/imelody"},
    {".rtx", "audio/midi"},
    {".ota", "audio/midi"},
    {".mxmf", "audio/midi"},
    {".ogg", "audio/x-mpeg"},
    {".oga", "audio/x-mpeg"},
    {".ogv", "video/ogg"},
    {".pdf", "application/pdf"},
    {".pps", "application/vnd.ms-powerpoint"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.ms-powerpoint"},
    {".prop", "text/plain"},
    {".ram", "audio/x-pn-realaudio"},
    {".rar", "application/x-rar-compressed"},
    {".rc", "text/plain"},
    {".rmvb", "video/vnd.rn-realvideo"},
    {".rm", "audio/x-pn-realaudio"},
    {".rtf", "application/rtf"},
    {".sh", "text/plain"},
    {".tar", "application/x-tar"},
    {".tgz", "application/x-compressed"},
    {".txt", "text/plain"},
    {".ts", "video/mp2ts"},
    {".tp", "video/mp2ts"},
    {".m2ts", "video/mp2ts"},
    {".wav", "audio/x-wav"},
    {".wma", "audio/x-ms-wma"},
    {".webm", "video/webm"},
    {".wmv", "video/x-ms-wmv"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".webp", "image/webp"},
    {".wps", "application/vnd.ms-works"},
    {".wpl", "application/vnd.ms-wpl"},
    {".xml", "text/plain"},
    {".z", "application/x-compress"},
    {".zip", "application/zip"},
    {".mkv", "video/*"},
    {"", "*/*"},
};

} // namespace

// The first row wins: "mp2" gives audio/cedara although a later row says audio/x-mpeg, and "aac"
// gives audio/aac, not audio/aac-adts. To change the answer for a duplicated extension, change its
// first row.
QString getMIME(const QString& suffix)
{
    qDebug() << "ggggggggggggggggggggggggggkllll" << suffix;
    // The dot makes the suffix match whole extensions only: "p3" becomes ".p3", which does not end
    // ".mp3", while a bare "p3" would. An empty suffix becomes "." and matches no row; neither
    // does one that brings its own dot, as ".mp3" turns into "..mp3".
    const QString dotted = QStringLiteral(".") + suffix;
    for (const MimeRow& row : mimeTable) {
        if (row.extension[0] == '\0')
            break;
        if (QLatin1String(row.extension).endsWith(dotted, Qt::CaseSensitive))
            return QLatin1String(row.mime);
    }
    // An unlisted suffix, or one in upper case such as "MP3", ends here with a null string, for
    // which isEmpty() is true.
    return QString();
}
