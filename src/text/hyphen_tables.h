// The fixed tables of CUT's line breaking: where a line may end, the class
// of each letter and the hyphenation patterns over those classes. Letters
// are code page 866 bytes.
#pragma once

#include <cstdint>

namespace talvik::text {

// clang-format off

// The characters at which a line may end; only membership counts.
inline constexpr char break_set[] = " ,.-;:})]/!?'1234567890=";

// class_letters[k] has the class letter_classes[k]: '0' a vowel, '1' any
// other letter (й ь ъ and their capitals included).
inline constexpr char class_letters[] =
    "abcdefghijklmnopqrstuvwxyz"                                          //  1-26
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"                                          // 27-52
    // а   б   в   г   д   е   ё   ж   з   и   й   к   л   м   н   о   п
    "\xA0\xA1\xA2\xA3\xA4\xA5\xF1\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"  // 53-69
    // р   с   т   у   ф   х   ц   ч   ш   щ   ь   ы   ъ   э   ю   я
    "\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEC\xEB\xEA\xED\xEE\xEF"      // 70-85
    // А   Б   В   Г   Д   Е   Ё   Ж   З   И   Й   К   Л   М   Н   О   П
    "\x80\x81\x82\x83\x84\x85\xF0\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"  // 86-102
    // Р   С   Т   У   Ф   Х   Ц   Ч   Ш   Щ   Ь   Ы   Ъ   Э   Ю   Я
    "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9C\x9B\x9A\x9D\x9E\x9F";     // 103-118

inline constexpr char letter_classes[] =
    "01110111011111011111011101"     // a-z
    "01110111011111011111011101"     // A-Z
    "01111001101111101"              // а б в г д е ё ж з и й к л м н о п
    "1110111111101000"               // р с т у ф х ц ч ш щ ь ы ъ э ю я
    "01111001101111101"              // А Б В Г Д Е Ё Ж З И Й К Л М Н О П
    "1110111111101000";              // Р С Т У Ф Х Ц Ч Ш Щ Ь Ы Ъ Э Ю Я

// The sixteen class patterns of the four characters before a line's
// boundary, slot k (from 1) holding k - 1 in base 2, in the slot form that
// find_slot searches: four characters per slot, a zero byte after the last.
// hyphen_carry[k - 1] is how many of those four characters go to the next
// line when slot k matches (V a vowel, C another letter).
inline constexpr char hyphen_patterns[] =
    "0000"  //  1  VVVV  VV-VV
    "0001"  //  2  VVVC  VVV-C
    "0010"  //  3  VVCV  VV-CV
    "0011"  //  4  VVCC  V-VCC
    "0100"  //  5  VCVV  V-CVV
    "0101"  //  6  VCVC  V-CVC
    "0110"  //  7  VCCV  VC-CV
    "0111"  //  8  VCCC  VCC-C
    "1000"  //  9  CVVV  CVV-V
    "1001"  // 10  CVVC  CV-VC
    "1010"  // 11  CVCV  CV-CV
    "1011"  // 12  CVCC  CV-CC
    "1100"  // 13  CCVV  C-CVV
    "1101"  // 14  CCVC  C-CVC
    "1110"  // 15  CCCV  CC-CV
    "1111"; // 16  CCCC  CC-CC

inline constexpr std::int16_t hyphen_carry[16] = {
    2, 1, 2, 3,  //  1- 4
    3, 3, 2, 1,  //  5- 8
    1, 2, 2, 2,  //  9-12
    3, 3, 2, 2,  // 13-16
};

// clang-format on

inline constexpr std::int16_t kHyphenSlots = 16;

static_assert(sizeof break_set - 1 == 24);
static_assert(sizeof class_letters - 1 == 118);
static_assert(sizeof letter_classes == sizeof class_letters);
static_assert(sizeof hyphen_patterns - 1 == 4 * kHyphenSlots);

}  // namespace talvik::text
