#pragma once
// The resource routines that reach the location tree: the load (meta operation 25), save (68)
// and copy (70) that a resource type without its own gets, and the location hooks that handle
// records use. The resource code passes these routines itself (their requests are the resource
// requests), and the object cache installs the hooks when it starts.
#include <cstdint>
#include <string>

#include "meta/MetaFwd.h"

class Blowfish;
class DataStream;
template <class T>
class Ptr;
struct ResourceCopyRequest;

namespace ResourceLoad
{
// Installs the location hooks.
void Install();

int32_t MetaOperation_Load(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t MetaOperation_Save(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t MetaOperation_Copy(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

// The body of the default copy with the source already open: reads a new object of the type
// (kept in the request) and writes it at the destination when the destination accepts the
// name. A read that does not succeed answers 0 and writes nothing.
// A new object of the type read from the stream (null when the read does not succeed).
// pFailure, when given, receives what is wrong with bytes that do not read (the file is empty,
// not of the type's kind, cut short, or its data do not read).
void* ReadObject(const Ptr<DataStream>& source, MetaClassDescription* pType, Blowfish* pCipher, uint64_t* pBytes,
                 std::string* pFailure = nullptr);

// Why a stream does not read as the type: what ReadObject puts in its failure text when the
// stream's header does not attach, and when the type's data after it do not read.
std::string HeaderFailure(const Ptr<DataStream>& source, MetaClassDescription* pType, Blowfish* pCipher);
std::string DataFailure(MetaClassDescription* pType);

int32_t CopyResourceFromStream(const Ptr<DataStream>& stream, MetaClassDescription* pType, ResourceCopyRequest& request);

// A copy routine of the same form as MetaOperation_Copy that copies the stored bytes unchanged
// instead of reading the object: no object is made. 1 when every byte reached the destination;
// 0 when the source cannot be opened or the destination created (nothing is written then).
int32_t CopyResourceBytes(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
} // namespace ResourceLoad
