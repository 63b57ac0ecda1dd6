/*
 * Converts QVariant trees to binary property lists and back, with a libplist node tree as the step
 * between. Writing builds the nodes recursively, serialises them and frees them; reading parses
 * the bytes, copies the nodes recursively into Qt values and frees them. Whatever is returned is a
 * copy, so no libplist memory outlives a call.
 */
#include "plistvariant.h"

#include <plist/plist.h>

#include <cstdlib>

namespace {

// The caller owns the node returned. Once it is put into a dictionary or array it belongs to that
// container, so freeing the root frees the whole tree.
plist_t toNode(const QVariant& value)
{
    switch (int(value.type())) {
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), toNode(it.value()));
        return dict;
    }
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList())
            plist_array_append_item(array, toNode(item));
        return array;
    }
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    // Integers of every width end here. A negative one wraps: -1 is written as
    // 18446744073709551615.
    default:
        return plist_new_uint(uint64_t(value.toLongLong()));
    }
}

// The node is only borrowed: the caller still frees the root.
QVariant fromNode(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        char* key = nullptr;
        plist_t item = nullptr;
        // A null item marks the end. The key is a fresh allocation for each entry and must be
        // freed here, while the item stays part of the dictionary.
        for (plist_dict_next_item(node, it, &key, &item); item != nullptr;
             plist_dict_next_item(node, it, &key, &item)) {
            map.insert(QString::fromUtf8(key), fromNode(item));
            std::free(key);
            key = nullptr;
        }
        std::free(it);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            list << fromNode(plist_array_get_item(node, i));
        return list;
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        const QString result = QString::fromUtf8(text);
        std::free(text);
        return result;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        const QByteArray result(bytes, int(length));
        std::free(bytes);
        return result;
    }
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return bool(flag);
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        // The cast undoes the wrap made in toNode(), so 18446744073709551615 reads as -1 again.
        return qlonglong(number);
    }
    default:
        return QVariant();
    }
}

} // namespace

QByteArray toBinaryPlist(const QVariant& value)
{
    plist_t root = toNode(value);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length is passed because binary data may contain zero bytes, and the copy must be made
    // before the buffer is freed.
    const QByteArray result(bytes, int(length));
    plist_to_bin_free(bytes);
    plist_free(root);
    return result;
}

QVariant fromBinaryPlist(const QByteArray& bytes)
{
    // The root stays null for empty input and for bytes that cannot be parsed, so one test below
    // covers both.
    plist_t root = nullptr;
    if (!bytes.isEmpty())
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    if (root == nullptr)
        return QVariant();
    const QVariant result = fromNode(root);
    plist_free(root);
    return result;
}
