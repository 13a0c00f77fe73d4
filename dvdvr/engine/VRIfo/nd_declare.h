// Declaring navigation-data structures. A structure is a class whose
// members are declared in disc order; the macros give the class its
// default name and comment, its class name for the node factory and its
// constructor (parent, field name, comment), and declare members under the
// field name that equals their identifier:
//
//   class CNdRtrTHM_PTRI : public CNaviDataBlock {
//       VR_ND_BLOCK(CNdRtrTHM_PTRI, "THM_PTRI", "Thumbnail Pointer Information")
//       VR_ND_FIELD(CNDUShort, CN, "Cell number");
//       VR_ND_FIELD(CNdRtrPTM, THM_PT, "Thumbnail Point");
//   };
//
//   class CNdRtrPTM : public CNDBitFieldPack {
//       VR_ND_PACK(CNdRtrPTM, 6, "PTM", "RTR PTM Format")
//       VR_ND_SUB(PTM_base, 47, 16, 0, 0xFFFFFFFF, "PTM's Base Value (90 kHz unit)");
//       VR_ND_SUB(PTM_extension, 15, 0, 0, 299, "PTM's Extension Value (27 MHz unit)");
//   };
//
//   class CNdRtrPL_SRP_Array : public CNDArrayOf<CNdRtrPL_SRP> {
//       VR_ND_ARRAY(CNdRtrPL_SRP_Array, CNdRtrPL_SRP, 255, "PL_SRP_Array")
//   };
//
// Child order, child count, sub-field order, sizes, addresses, assignment
// and element creation all follow from these declarations. Every class is
// made creatable by name with VR_ND_REGISTER(Class) in one source file.
#pragma once

#include <memory>

#include "dvdvr/engine/VRIfo/bit_field_pack.h"
#include "dvdvr/engine/VRIfo/byte_array_fields.h"
#include "dvdvr/engine/VRIfo/field_name_pool.h"
#include "dvdvr/engine/VRIfo/navi_data_array.h"
#include "dvdvr/engine/VRIfo/nd_factory.h"
#include "dvdvr/engine/VRIfo/value_fields.h"

// Default name and comment, class name, and the head of the constructor
// (parent, field name, comment); the base initialiser and body follow.
#define VR_ND_HEAD_(Class, DefName, DefComment)                                          \
public:                                                                                  \
    static const char* DefaultName() { return DefName; }                                 \
    static const char* DefaultComment() { return DefComment; }                           \
    const char* GetClassName() const override { return #Class; }                         \
    explicit Class(const ::vr::ifo::NodeParent& parent = {}, const char* name = DefaultName(), \
                   const char* comment = DefaultComment())

#define VR_ND_CLASS_(Class, DefName, DefComment, BaseInit) \
    VR_ND_HEAD_(Class, DefName, DefComment) : BaseInit {}

// A block (derives from CNaviDataBlock).
#define VR_ND_BLOCK(Class, DefName, DefComment) \
    VR_ND_CLASS_(Class, DefName, DefComment, ::vr::ifo::CNaviDataBlock(parent, name, comment))

// A bit-field pack of `Bytes` bytes (derives from CNDBitFieldPack).
#define VR_ND_PACK(Class, Bytes, DefName, DefComment) \
    VR_ND_CLASS_(Class, DefName, DefComment, ::vr::ifo::CNDBitFieldPack(parent, Bytes, name, comment))

// A byte or text field of `Bytes` bytes (Base: CNDByteArray or
// CNDByteArrayString).
#define VR_ND_BYTES(Class, Base, Bytes, DefName, DefComment) \
    VR_ND_CLASS_(Class, DefName, DefComment, Base(parent, Bytes, name, comment))

// A byte or text field whose length follows its contents (item texts,
// manufacturer data, fillers): it may grow when set from a value text.
#define VR_ND_VARIABLE_BYTES(Class, Base, Bytes, DefName, DefComment) \
    VR_ND_HEAD_(Class, DefName, DefComment) : Base(parent, Bytes, name, comment) { SetFixedWidth(false); }

// A class that only renames a declared class.
#define VR_ND_DERIVED(Class, Base, DefName, DefComment) \
    VR_ND_CLASS_(Class, DefName, DefComment, Base(parent, name, comment))

// An array of Elem with at most MaxCount elements (derives from
// CNDArrayOf<Elem>); its comment is Array of "<element comment>".
#define VR_ND_ARRAY(Class, Elem, MaxCount, DefName)                                  \
    VR_ND_HEAD_(Class, DefName, ::vr::ifo::ArrayCommentOf<Elem>())                  \
        : ::vr::ifo::CNDArrayOf<Elem>(parent, name, comment, MaxCount) {}

// A name and comment pooled once where they are declared.
#define VR_ND_TEXTS_(Name, Comment)                                                                      \
    ([]() -> const ::vr::ifo::NodeTexts& {                                                               \
        static const ::vr::ifo::NodeTexts texts = ::vr::ifo::FieldNamePool::Instance().Declare(Name, Comment); \
        return texts;                                                                                    \
    }())

// Members of a block, named after their identifier.
#define VR_ND_FIELD(Type, Ident, Comment) \
    Type Ident{member(VR_ND_TEXTS_(#Ident, Comment)), #Ident, Comment}
#define VR_ND_BYTE_FIELD(Type, Ident, Bytes, Comment) \
    Type Ident{member(VR_ND_TEXTS_(#Ident, Comment)), Bytes, #Ident, Comment}
// A member whose field name differs from its identifier.
#define VR_ND_NAMED_FIELD(Type, Ident, Name, Comment) \
    Type Ident{member(VR_ND_TEXTS_(Name, Comment)), Name, Comment}

// A member that stands apart: enrolled in the block but without parent.
#define VR_ND_DETACHED_FIELD(Type, Ident, Name, Comment) \
    Type Ident{detached_member(VR_ND_TEXTS_(Name, Comment)), Name, Comment}
// A member kept in memory only (no bytes of the image).
#define VR_ND_MEMORY_FIELD(Type, Ident, Comment) \
    Type Ident{memory_member(VR_ND_TEXTS_(#Ident, Comment)), #Ident, Comment}
#define VR_ND_MEMORY_BYTE_FIELD(Type, Ident, Bytes, Comment) \
    Type Ident{memory_member(VR_ND_TEXTS_(#Ident, Comment)), Bytes, #Ident, Comment}

// A sub-field of a pack: bits Msb..Lsb, valid range Min..Max.
#define VR_ND_SUB(Ident, Msb, Lsb, Min, Max, Comment) \
    ::vr::ifo::CNDSubField Ident{Msb, Lsb, Min, Max, this, VR_ND_TEXTS_(#Ident, Comment)}
// Reserved bits of a pack: kept as read (never clamped).
#define VR_ND_RESERVED_SUB(Ident, Msb, Lsb, Min, Max, Comment) \
    ::vr::ifo::CNDReservedSubField Ident{Msb, Lsb, Min, Max, this, VR_ND_TEXTS_(#Ident, Comment)}

#define VR_ND_REGISTER(Class)                                                       \
    [[maybe_unused]] static const bool vr_nd_registered_##Class =                   \
        ::vr::ifo::RegisterNodeClass(#Class, []() -> std::unique_ptr<::vr::ifo::CNaviDataRoot> { \
            return std::make_unique<Class>();                                       \
        })
