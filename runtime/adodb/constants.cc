// The constants, as ADO's reference documentation lists them.
#include "runtime/adodb/constants.h"

namespace dorvak::runtime {
namespace {

// Holds ADO's named numbers and tells whether a reference to a type library means ADO. The two
// parts share no data: AdoConstants hands out the table, and NamesAdoTypeLibrary answers from
// three texts that describe a library. The table is grouped by enumeration and is not sorted by
// name or number. Several names share a number, such as adUseClient and adUseClientBatch with 3,
// so a number cannot be turned back into one name. The values run from -3 to 0x80000000, which is
// one more than a signed 32-bit integer can hold.
constexpr NamedConstant kConstants[] = {
    // CursorTypeEnum
    {"adOpenUnspecified", -1}, {"adOpenForwardOnly", 0}, {"adOpenKeyset", 1}, {"adOpenDynamic", 2},
    {"adOpenStatic", 3},
    // CursorOptionEnum
    {"adHoldRecords", 0x100}, {"adMovePrevious", 0x200}, {"adAddNew", 0x1000400}, {"adDelete", 0x1000800},
    {"adUpdate", 0x1008000}, {"adBookmark", 0x2000}, {"adApproxPosition", 0x4000}, {"adUpdateBatch", 0x10000},
    {"adResync", 0x20000}, {"adNotify", 0x40000}, {"adFind", 0x80000}, {"adSeek", 0x400000}, {"adIndex", 0x800000},
    // LockTypeEnum
    {"adLockUnspecified", -1}, {"adLockReadOnly", 1}, {"adLockPessimistic", 2}, {"adLockOptimistic", 3},
    {"adLockBatchOptimistic", 4},
    // ExecuteOptionEnum
    {"adOptionUnspecified", -1}, {"adAsyncExecute", 0x10}, {"adAsyncFetch", 0x20}, {"adAsyncFetchNonBlocking", 0x40},
    {"adExecuteNoRecords", 0x80}, {"adExecuteStream", 0x400}, {"adExecuteRecord", 0x800},
    // ConnectOptionEnum
    {"adConnectUnspecified", -1}, {"adAsyncConnect", 0x10},
    // ObjectStateEnum
    {"adStateClosed", 0}, {"adStateOpen", 1}, {"adStateConnecting", 2}, {"adStateExecuting", 4},
    {"adStateFetching", 8},
    // CursorLocationEnum
    {"adUseNone", 1}, {"adUseServer", 2}, {"adUseClient", 3}, {"adUseClientBatch", 3},
    // DataTypeEnum
    {"adEmpty", 0}, {"adTinyInt", 16}, {"adSmallInt", 2}, {"adInteger", 3}, {"adBigInt", 20},
    {"adUnsignedTinyInt", 17}, {"adUnsignedSmallInt", 18}, {"adUnsignedInt", 19}, {"adUnsignedBigInt", 21},
    {"adSingle", 4}, {"adDouble", 5}, {"adCurrency", 6}, {"adDecimal", 14}, {"adNumeric", 131}, {"adBoolean", 11},
    {"adError", 10}, {"adUserDefined", 132}, {"adVariant", 12}, {"adIDispatch", 9}, {"adIUnknown", 13},
    {"adGUID", 72}, {"adDate", 7}, {"adDBDate", 133}, {"adDBTime", 134}, {"adDBTimeStamp", 135}, {"adBSTR", 8},
    {"adChar", 129}, {"adVarChar", 200}, {"adLongVarChar", 201}, {"adWChar", 130}, {"adVarWChar", 202},
    {"adLongVarWChar", 203}, {"adBinary", 128}, {"adVarBinary", 204}, {"adLongVarBinary", 205},
    {"adChapter", 136}, {"adFileTime", 64}, {"adPropVariant", 138}, {"adVarNumeric", 139}, {"adArray", 0x2000},
    // FieldAttributeEnum
    {"adFldUnspecified", -1}, {"adFldMayDefer", 0x2}, {"adFldUpdatable", 0x4}, {"adFldUnknownUpdatable", 0x8},
    {"adFldFixed", 0x10}, {"adFldIsNullable", 0x20}, {"adFldMayBeNull", 0x40}, {"adFldLong", 0x80},
    {"adFldRowID", 0x100}, {"adFldRowVersion", 0x200}, {"adFldCacheDeferred", 0x1000}, {"adFldIsChapter", 0x2000},
    {"adFldNegativeScale", 0x4000}, {"adFldKeyColumn", 0x8000}, {"adFldIsRowURL", 0x10000},
    {"adFldIsDefaultStream", 0x20000}, {"adFldIsCollection", 0x40000},
    // EditModeEnum
    {"adEditNone", 0}, {"adEditInProgress", 1}, {"adEditAdd", 2}, {"adEditDelete", 4},
    // RecordStatusEnum
    {"adRecOK", 0}, {"adRecNew", 1}, {"adRecModified", 2}, {"adRecDeleted", 4}, {"adRecUnmodified", 8},
    // GetRowsOptionEnum, PositionEnum, BookmarkEnum
    {"adGetRowsRest", -1}, {"adPosUnknown", -1}, {"adPosBOF", -2}, {"adPosEOF", -3}, {"adBookmarkCurrent", 0},
    {"adBookmarkFirst", 1}, {"adBookmarkLast", 2},
    // MarshalOptionsEnum, AffectEnum, ResyncEnum
    {"adMarshalAll", 0}, {"adMarshalModifiedOnly", 1}, {"adAffectCurrent", 1}, {"adAffectGroup", 2},
    {"adAffectAll", 3}, {"adAffectAllChapters", 4}, {"adResyncUnderlyingValues", 1}, {"adResyncAllValues", 2},
    // CompareEnum, FilterGroupEnum, SearchDirectionEnum
    {"adCompareLessThan", 0}, {"adCompareEqual", 1}, {"adCompareGreaterThan", 2}, {"adCompareNotEqual", 3},
    {"adCompareNotComparable", 4}, {"adFilterNone", 0}, {"adFilterPendingRecords", 1},
    {"adFilterAffectedRecords", 2}, {"adFilterFetchedRecords", 3}, {"adFilterConflictingRecords", 5},
    {"adSearchForward", 1}, {"adSearchBackward", -1},
    // PersistFormatEnum, StringFormatEnum
    {"adPersistADTG", 0}, {"adPersistXML", 1}, {"adClipString", 2},
    // ConnectPromptEnum, ConnectModeEnum
    {"adPromptAlways", 1}, {"adPromptComplete", 2}, {"adPromptCompleteRequired", 3}, {"adPromptNever", 4},
    {"adModeUnknown", 0}, {"adModeRead", 1}, {"adModeWrite", 2}, {"adModeReadWrite", 3},
    {"adModeShareDenyRead", 4}, {"adModeShareDenyWrite", 8}, {"adModeShareExclusive", 0xC},
    {"adModeShareDenyNone", 0x10}, {"adModeRecursive", 0x400000},
    // IsolationLevelEnum, XactAttributeEnum
    {"adXactUnspecified", -1}, {"adXactChaos", 0x10}, {"adXactReadUncommitted", 0x100},
    {"adXactBrowse", 0x100}, {"adXactCursorStability", 0x1000}, {"adXactReadCommitted", 0x1000},
    {"adXactRepeatableRead", 0x10000}, {"adXactSerializable", 0x100000}, {"adXactIsolated", 0x100000},
    {"adXactCommitRetaining", 0x20000}, {"adXactAbortRetaining", 0x40000},
    // PropertyAttributesEnum
    {"adPropNotSupported", 0}, {"adPropRequired", 1}, {"adPropOptional", 2}, {"adPropRead", 0x200},
    {"adPropWrite", 0x400},
    // ErrorValueEnum (the common ones)
    {"adErrProviderFailed", 0xBB8}, {"adErrInvalidArgument", 0xBB9}, {"adErrOpeningFile", 0xBBA},
    {"adErrReadFile", 0xBBB}, {"adErrWriteFile", 0xBBC}, {"adErrNoCurrentRecord", 0xBCD},
    {"adErrIllegalOperation", 0xC93}, {"adErrInTransaction", 0xCAE}, {"adErrFeatureNotAvailable", 0xCB3},
    {"adErrItemNotFound", 0xCC1}, {"adErrObjectInCollection", 0xD27}, {"adErrObjectNotSet", 0xD5C},
    {"adErrDataConversion", 0xD5D}, {"adErrObjectClosed", 0xE78}, {"adErrObjectOpen", 0xE79},
    {"adErrProviderNotFound", 0xE7A}, {"adErrBoundToCommand", 0xE7B}, {"adErrInvalidParamInfo", 0xE7C},
    {"adErrInvalidConnection", 0xE7D}, {"adErrNotReentrant", 0xE7E}, {"adErrStillExecuting", 0xE7F},
    {"adErrOperationCancelled", 0xE80}, {"adErrStillConnecting", 0xE81}, {"adErrInvalidTransaction", 0xE82},
    {"adErrUnsafeOperation", 0xE84},
    // ParameterAttributesEnum, ParameterDirectionEnum
    {"adParamSigned", 0x10}, {"adParamNullable", 0x40}, {"adParamLong", 0x80}, {"adParamUnknown", 0},
    {"adParamInput", 1}, {"adParamOutput", 2}, {"adParamInputOutput", 3}, {"adParamReturnValue", 4},
    // CommandTypeEnum
    {"adCmdUnspecified", -1}, {"adCmdUnknown", 8}, {"adCmdText", 1}, {"adCmdTable", 2},
    {"adCmdStoredProc", 4}, {"adCmdFile", 0x100}, {"adCmdTableDirect", 0x200},
    // EventStatusEnum, EventReasonEnum (pages test against them in event handlers)
    {"adStatusOK", 1}, {"adStatusErrorsOccurred", 2}, {"adStatusCantDeny", 3}, {"adStatusCancel", 4},
    {"adStatusUnwantedEvent", 5},
    // SchemaEnum (the common ones)
    {"adSchemaProviderSpecific", -1}, {"adSchemaCatalogs", 1}, {"adSchemaColumns", 4}, {"adSchemaIndexes", 12},
    {"adSchemaProcedures", 16}, {"adSchemaTables", 20}, {"adSchemaPrimaryKeys", 28}, {"adSchemaViews", 23},
    // SeekEnum
    {"adSeekFirstEQ", 1}, {"adSeekLastEQ", 2}, {"adSeekAfterEQ", 4}, {"adSeekAfter", 8},
    {"adSeekBeforeEQ", 0x10}, {"adSeekBefore", 0x20},
    // StreamTypeEnum, LineSeparatorEnum, StreamOpenOptionsEnum, StreamWriteEnum, StreamReadEnum,
    // SaveOptionsEnum, ConnectModeEnum's stream uses
    {"adTypeBinary", 1}, {"adTypeText", 2}, {"adLF", 10}, {"adCR", 13}, {"adCRLF", -1},
    {"adOpenStreamUnspecified", -1}, {"adOpenStreamAsync", 1}, {"adOpenStreamFromRecord", 4},
    {"adWriteChar", 0}, {"adWriteLine", 1}, {"adReadAll", -1}, {"adReadLine", -2},
    {"adSaveCreateNotExist", 1}, {"adSaveCreateOverWrite", 2},
    // RecordCreateOptionsEnum, RecordOpenOptionsEnum (the common ones)
    {"adCreateCollection", 0x2000}, {"adCreateStructDoc", 0x80000000}, {"adCreateNonCollection", 0},
    {"adOpenIfExists", 0x2000000}, {"adCreateOverwrite", 0x4000000}, {"adFailIfNotExists", -1},
    {"adOpenRecordUnspecified", -1}, {"adOpenSource", 0x800000}, {"adOpenAsync", 0x1000},
    {"adDelayFetchStream", 0x4000}, {"adDelayFetchFields", 0x8000},
};

// The search minds letter case, which is why the literals passed as part below are all in lower
// case.
bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

// The span views the static table, so it stays valid for the life of the program and nobody has to
// free it. Its length is taken from the array, so a new row needs no count changed here. A caller
// looking up a name has to scan or build an index of its own, as the rows are not sorted.
std::span<const NamedConstant> AdoConstants() { return kConstants; }

// Three independent signs are tried in turn and one is enough: a piece of the file name, the
// library's title, then its GUID. An empty text just fails its own test, so a reference that gives
// only a uuid can still be recognised. All three are compared with lower-case literals, so
// upper-case input such as 00AA006D2EA4 does not match and has to be lowered before the call.
bool NamesAdoTypeLibrary(std::string_view file, std::string_view name, std::string_view uuid) {
  // A substring is enough, so a full path ending in msado15.dll matches as well as the bare name,
  // and the title and GUID are then not looked at.
  if (Contains(file, "msado")) return true;
  // The title "microsoft activex data objects 2.8 library" matches; one that also says recordset
  // is left out. Being left out here does not settle the answer: the GUID below is still tried.
  if (Contains(name, "activex data objects") && !Contains(name, "recordset") && !Contains(name, "ext.")) return true;
  // ADO 2.0 to 2.6 ({0000020x-0000-0010-8000-00AA006D2EA4}), 2.7, 2.8 and 6.0.
  if (uuid.size() >= 36) {
    // A GUID is 36 characters long without braces and 38 with them, so a shorter text cannot be
    // one, and the length test also keeps both substr calls inside the text. Only the opening
    // brace is removed; the closing one may stay, because the tests below compare beginnings.
    std::string_view id = uuid.front() == '{' ? uuid.substr(1) : uuid;
    // The first seven characters are fixed, the eighth is the x of the comment above and is not
    // checked, and comparison resumes at index 8 with the hyphen. For
    // 00000205-0000-0010-8000-00aa006d2ea4 the 5 is skipped and the rest matches.
    if (id.starts_with("0000020") && id.substr(8).starts_with("-0000-0010-8000-00aa006d2ea4")) return true;
    // These GUIDs have no common pattern like the one above, so each is spelled out whole.
    if (id.starts_with("ef53050b-882e-4776-b643-eda472e8e3f2") ||
        id.starts_with("2a75196c-d9eb-4129-b803-931327f72d5c") ||
        id.starts_with("b691e011-1797-432e-907a-4d8c69339129")) {
      return true;
    }
  }
  // Nothing matched, which is also the answer for three empty texts.
  return false;
}

}  // namespace dorvak::runtime
