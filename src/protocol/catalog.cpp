/*
 * Holds the projector's command catalog, 250 entries indexed 0 to 249, and a case-insensitive edit
 * distance between two texts. Each entry is one fixed text: an eight-character command field (a
 * four-character command name, then a parameter field padded to four characters), the marker
 * "[CR]", " :" and a description, with its spacing and spelling kept byte for byte. The table is
 * read-only data. The distance routine reads no entry of the table; it compares any two string
 * views and keeps no state between calls.
 */
#include "protocol/catalog.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace orvel::protocol {

// Each entry: the command template, the CR marker "[CR]", " :" and a description.
// Trailing spaces and doubled spaces belong to the entries.
const std::array<std::string_view, kCatalogSize> CommandCatalog = {
    "POWR   1[CR] :Power On",                                          // 0
    "POWR   0[CR] :Power Off",                                         // 1
    "POWR????[CR] :Power Status",                                      // 2
    "TABN   1[CR] :Projector Condition",                               // 3
    "TLPS   1[CR] :Lamp Status",                                       // 4
    "TPOW   1[CR] :Lamp Power Status",                                 // 5
    "TLPN   1[CR] :Lamp Quantity",                                     // 6
    "TLTT   1[CR] :Lamp Usage Time(Hour)",                             // 7
    "TLTM   1[CR] :Lamp Usage Time(Minute)",                           // 8
    "TLTL   1[CR] :Lamp Life(Percentage)",                             // 9
    "TNAM   1[CR] :Name ModelName Check",                              // 10
    "MNRD   1[CR] :Name ModelName Check",                              // 11
    "PJN1****[CR] :Name Projector Name Setting1(First 4 characters)",  // 12
    "PJN2****[CR] :Name Projector Name Setting1(Middle 4 characters)", // 13
    "PJN3****[CR] :Name Projector Name Setting1(Last 4 characters)",   // 14
    "PJN0   1[CR] :Name Projector Check",                              // 15
    "IRGB   1[CR] :Input Change Computer",                             // 16
    "IRGB   2[CR] :Input Change DVI",                                  // 17
    "IBDS   1[CR] :Input Change DVI-D-Computer select",                // 18
    "IBDS   2[CR] :Input Change DVI-Video select",                     // 19
    "IBDS   3[CR] :Input Change DVI-Analog select",                    // 20
    "IVED   1[CR] :Input Change S-Video",                              // 21
    "IVED   2[CR] :Input Change Video",                                // 22
    "IRGB????[CR] :Input RGB Check ",                                  // 23
    "IVED????[CR] :Input Video Check",                                 // 24
    "IMOD????[CR] :Input Modeck",                                      // 25
    "ICHK????[CR] :Input Check",                                       // 26
    "VOLA  %%[CR] :Volume(0<-->60)",                                   // 27
    "VOUD #%%[CR] :Volume up/down(-10<-->+10)",                        // 28
    "KEYS #%%[CR] :Keystone -80<-->+80",                               // 29
    "IMBK   1[CR] :AV Mute On",                                        // 30
    "IMBK   0[CR] :AV Mute Off",                                       // 31
    "FREZ   1[CR] :Freez On",                                          // 32
    "FREZ   0[CR] :Freez Off",                                         // 33
    "ADJS   1[CR] :Auto Sync start",                                   // 34
    "RASR   1[CR] :Resize Computer Normal",                            // 35
    "RASR   2[CR] :Resize Computer Stretch ",                          // 36
    "RASR   3[CR] :Resize Computer Dot by Dot",                        // 37
    "RASR   5[CR] :Resize Computer Full",                              // 38
    "RASR   6[CR] :Resize Computer Border",                            // 39
    "RASR  10[CR] :Resize Computer Area Zoom",                         // 40
    "RASR  11[CR] :Resize Computer V-Stretch",                         // 41
    "RBSR   1[CR] :Resize DVI Normal",                                 // 42
    "RBSR   2[CR] :Resize DVI Stretch",                                // 43
    "RBSR   3[CR] :Resize DVI Dot by Dot",                             // 44
    "RBSR   5[CR] :Resize DVI Full",                                   // 45
    "RBSR   6[CR] :Resize DVI Border",                                 // 46
    "RBSR  10[CR] :Resize DVI Area Zoom",                              // 47
    "RBSR  11[CR] :Resize DVI V-Stretch",                              // 48
    "RASV   1[CR] :Resize S-Video Normal",                             // 49
    "RASV   2[CR] :Resize S-Video Stretch ",                           // 50
    "RASV   3[CR] :Resize S-Video Border",                             // 51
    "RASV  10[CR] :Resize S-Video Area Zoom",                          // 52
    "RASV  11[CR] :Resize S-Video V-Stretch",                          // 53
    "RBSV   1[CR] :Resize Video Normal",                               // 54
    "RBSV   2[CR] :Resize Video Stretch ",                             // 55
    "RBSV   3[CR] :Resize Video Border",                               // 56
    "RBSV  10[CR] :Resize Video Area Zoom",                            // 57
    "RBSV  11[CR] :Resize Video V-Stretch",                            // 58
    "ALRE   1[CR] :ALL Reset",                                         // 59
    "RAPS  10[CR] :Computer INPUT Picture Mode Standard",              // 60
    "RAPS  11[CR] :Computer INPUT Picture Mode Presentation ",         // 61
    "RAPS  12[CR] :Computer INPUT Picture Mode Move ",                 // 62
    "RAPS  13[CR] :Computer INPUT Picture Mode Game",                  // 63
    "RAPS  14[CR] :Computer INPUT Picture Mode sRGB",                  // 64
    "RAPI #%%[CR] :Computer INPUT Contrast -30 - +30",                 // 65
    "RABR #%%[CR] :Computer INPUT Bright  -30 - +30",                  // 66
    "RARD #%%[CR] :Computer INPUT Red  -30 - +30",                     // 67
    "RABE #%%[CR] :Computer INPUT Blue  -30 - +30",                    // 68
    "RACO #%%[CR] :Computer INPUT Color  -30 - +30",                   // 69
    "RATI #%%[CR] :Computer INPUT Tint  -30 - +30",                    // 70
    "RASH #%%[CR] :Computer INPUT Sharp  -30 - +30",                   // 71
    "RACT  #%[CR] :Computer INPUT CLR Temp -1 - +1",                   // 72
    "RAWE   %[CR] :Computer INPUT Bright Boost 0 - +2",                // 73
    "RAIP   0[CR] :Computer INPUT 2D Progressive",                     // 74
    "RAIP   1[CR] :Computer INPUT 3D Progressive",                     // 75
    "RAIP   2[CR] :Computer INPUT Progressive Film Mode",              // 76
    "RANR   0[CR] :Computer INPUT DNR Off",                            // 77
    "RANR   1[CR] :Computer INPUT DNR Level 1",                        // 78
    "RANR   2[CR] :Computer INPUT DNR Level 2",                        // 79
    "RARE   1[CR] :Computer INPUT Picture Reset",                      // 80
    "IASI   0[CR] :Computer INPUT Signal Type Auto",                   // 81
    "IASI   1[CR] :Computer INPUT Signal Type RGB ",                   // 82
    "IASI   2[CR] :Computer INPUT Signal Type Compontent",             // 83
    "RAAI   1[CR] :Computer INPUT Audio Input 1",                      // 84
    "RAAI   2[CR] :Computer INPUT Audio Input 2",                      // 85
    "RBPS  10[CR] :DVI INPUT Picture Mode Standard",                   // 86
    "RBPS  11[CR] :DVI INPUT Picture Mode Presentation ",              // 87
    "RBPS  12[CR] :DVI INPUT Picture Mode Move ",                      // 88
    "RBPS  13[CR] :DVI INPUT Picture Mode Game",                       // 89
    "RBPS  14[CR] :DVI INPUT Picture Mode sRGB",                       // 90
    "RBPI #%%[CR] :DVI INPUT Contrast -30 - +30",                      // 91
    "RBBR #%%[CR] :DVI INPUT Bright  -30 - +30",                       // 92
    "RBRD #%%[CR] :DVI INPUT Red  -30 - +30",                          // 93
    "RABE #%%[CR] :DVI INPUT Blue  -30 - +30",                         // 94
    "RBCO #%%[CR] :DVI INPUT Color  -30 - +30",                        // 95
    "RBTI #%%[CR] :DVI INPUT Tint  -30 - +30",                         // 96
    "RBSH #%%[CR] :DVI INPUT Sharp  -30 - +30",                        // 97
    "RBCT  #%[CR] :DVI INPUT CLR Temp -1 - +1",                        // 98
    "RBWE   %[CR] :DVI INPUT Bright Boost 0 - +2",                     // 99
    "RBIP   0[CR] :DVI INPUT 2D Progressive",                          // 100
    "RBIP   1[CR] :DVI INPUT 3D Progressive",                          // 101
    "RBIP   2[CR] :DVI INPUT Progressive Film Mode",                   // 102
    "RBNR   0[CR] :DVI INPUT DNR Off",                                 // 103
    "RBNR   1[CR] :DVI INPUT DNR Level 1",                             // 104
    "RBNR   2[CR] :DVI INPUT DNR Level 2",                             // 105
    "RBRE   1[CR] :DVI INPUT Picture Reset",                           // 106
    "IBSI   0[CR] :DVI INPUT Signal Type Auto",                        // 107
    "IBSI   1[CR] :DVI INPUT Signal Type RGB ",                        // 108
    "IBSI   2[CR] :DVI INPUT Signal Type Compontent",                  // 109
    "RBAI   1[CR] :DVI INPUT Audio Input 1",                           // 110
    "RBAI   2[CR] :DVI INPUT Audio Input 2",                           // 111
    "HMBD   0[CR] :DVI INPUT Dynamic Range Auto",                      // 112
    "HMBD   1[CR] :DVI INPUT Dynamic Range Standard",                  // 113
    "HMBD   2[CR] :DVI INPUT Dynamic Range Enhanced",                  // 114
    "VAPS  10[CR] :S-VIDEO INPUT Picture Mode Standard",               // 115
    "VAPS  11[CR] :S-VIDEO INPUT Picture Mode Presentation ",          // 116
    "VAPS  12[CR] :S-VIDEO INPUT Picture Mode Move ",                  // 117
    "VAPS  13[CR] :S-VIDEO INPUT Picture Mode Game",                   // 118
    "VAPI #%%[CR] :S-VIDEO INPUT Contrast -30 - +30",                  // 119
    "VABR #%%[CR] :S-VIDEO INPUT Bright  -30 - +30",                   // 120
    "VARD #%%[CR] :S-VIDEO INPUT Red  -30 - +30",                      // 121
    "VABE #%%[CR] :S-VIDEO INPUT Blue  -30 - +30",                     // 122
    "VACO #%%[CR] :S-VIDEO INPUT Color  -30 - +30",                    // 123
    "VATI #%%[CR] :S-VIDEO INPUT Tint  -30 - +30",                     // 124
    "VASH #%%[CR] :S-VIDEO INPUT Sharp  -30 - +30",                    // 125
    "VACT  #%[CR] :S-VIDEO INPUT CLR Temp -1 - +1",                    // 126
    "VAWE   %[CR] :S-VIDEO INPUT Bright Boost 0 - +2",                 // 127
    "VAIP   0[CR] :S-VIDEO INPUT 2D Progressive",                      // 128
    "VAIP   1[CR] :S-VIDEO INPUT 3D Progressive",                      // 129
    "VAIP   2[CR] :S-VIDEO INPUT Progressive Film Mode",               // 130
    "VANR   0[CR] :S-VIDEO INPUT DNR Off",                             // 131
    "VANR   1[CR] :S-VIDEO INPUT DNR Level 1",                         // 132
    "VANR   2[CR] :S-VIDEO INPUT DNR Level 2",                         // 133
    "VARE   1[CR] :S-VIDEO INPUT Picture Reset",                       // 134
    "VAAI   1[CR] :S-VIDEO INPUT Audio Input 1",                       // 135
    "VAAI   2[CR] :S-VIDEO INPUT Audio Input 2",                       // 136
    "VBPS  10[CR] :VIDEO INPUT Picture Mode Standard",                 // 137
    "VBPS  11[CR] :VIDEO INPUT Picture Mode Presentation ",            // 138
    "VBPS  12[CR] :VIDEO INPUT Picture Mode Move ",                    // 139
    "VBPS  13[CR] :VIDEO INPUT Picture Mode Game",                     // 140
    "VBPI #%%[CR] :VIDEO INPUT Contrast -30 - +30",                    // 141
    "VBBR #%%[CR] :VIDEO INPUT Bright  -30 - +30",                     // 142
    "VBRD #%%[CR] :VIDEO INPUT Red  -30 - +30",                        // 143
    "VBBE #%%[CR] :VIDEO INPUT Blue  -30 - +30",                       // 144
    "VBCO #%%[CR] :VIDEO INPUT Color  -30 - +30",                      // 145
    "VBTI #%%[CR] :VIDEO INPUT Tint  -30 - +30",                       // 146
    "VBSH #%%[CR] :VIDEO INPUT Sharp  -30 - +30",                      // 147
    "VBCT  #%[CR] :VIDEO INPUT CLR Temp -1 - +1",                      // 148
    "VBWE   %[CR] :VIDEO INPUT Bright Boost 0 - +2",                   // 149
    "VBIP   0[CR] :VIDEO INPUT 2D Progressive",                        // 150
    "VBIP   1[CR] :VIDEO INPUT 3D Progressive",                        // 151
    "VBIP   2[CR] :VIDEO INPUT Progressive Film Mode",                 // 152
    "VBNR   0[CR] :VIDEO INPUT DNR Off",                               // 153
    "VBNR   1[CR] :VIDEO INPUT DNR Level 1",                           // 154
    "VBNR   2[CR] :VIDEO INPUT DNR Level 2",                           // 155
    "VBRE   1[CR] :VIDEO INPUT Picture Reset",                         // 156
    "VBAI   1[CR] :VIDEO INPUT Audio Input 1",                         // 157
    "VBAI   2[CR] :VIDEO INPUT Audio Input 2",                         // 158
    "CMCS  11[CR] :C.M.S. Setting On",                                 // 159
    "CMCS  00[CR] :C.M.S. Setting Off",                                // 160
    "CMHR #%%[CR] :C.M.S. Hue Red",                                    // 161
    "CMHY #%%[CR] :C.M.S. Hue Yellow",                                 // 162
    "CMHG #%%[CR] :C.M.S. Hue Green",                                  // 163
    "CMHC #%%[CR] :C.M.S. Hue Cyan",                                   // 164
    "CMHB #%%[CR] :C.M.S. Hue Blue",                                   // 165
    "CMHM #%%[CR] :C.M.S. Hue Magenta",                                // 166
    "CMRE   2[CR] :C.M.S. Hue Reset",                                  // 167
    "CMSR #%%[CR] :C.M.S. Saturation Red",                             // 168
    "CMSY #%%[CR] :C.M.S. Saturation Yellow",                          // 169
    "CMSG #%%[CR] :C.M.S. Saturation Green",                           // 170
    "CMSC #%%[CR] :C.M.S. Saturation Cyan",                            // 171
    "CMSB #%%[CR] :C.M.S. Saturation Blue",                            // 172
    "CMSM #%%[CR] :C.M.S. Saturation Magenta",                         // 173
    "CMRE   3[CR] :C.M.S. Saturation Reset",                           // 174
    "CMVR #%%[CR] :C.M.S. Value Red",                                  // 175
    "CMVY #%%[CR] :C.M.S. Value Yellow",                               // 176
    "CMVG #%%[CR] :C.M.S. Value Green",                                // 177
    "CMVC #%%[CR] :C.M.S. Value Cyan",                                 // 178
    "CMVB #%%[CR] :C.M.S. Value Blue",                                 // 179
    "CMVM #%%[CR] :C.M.S. Value Magenta",                              // 180
    "CMRE   4[CR] :C.M.S. Value Reset",                                // 181
    "CMRE   1[CR] :C.M.S. All Reset",                                  // 182
    "INCL#%%%[CR] :Clock -150 - +150",                                 // 183
    "INPH #%%[CR] :Phase -30 - +30",                                   // 184
    "IAHP****[CR] :H-Position -150 - +150",                            // 185
    "IAVP #%%[CR] :V-Position -60 - +60",                              // 186
    "IARE   1[CR] :Fine Sync Adjustment Reset",                        // 187
    "LNDS #%%[CR] :Image Shift -96 - +96",                             // 188
    "OVSN   1[CR] :Overscan On",                                       // 189
    "OVSN   0[CR] :Overscan Off",                                      // 190
    "IMDI   1[CR] :OSD Display On ",                                   // 191
    "IMDI   0[CR] :OSD Display Off",                                   // 192
    "MESY   1[CR] :Video System Auto",                                 // 193
    "MESY   2[CR] :Video System PAL",                                  // 194
    "MESY   3[CR] :Video System SECAM",                                // 195
    "MESY   4[CR] :Video System NTSC4.43",                             // 196
    "MESY   5[CR] :Video System NTSC3.58",                             // 197
    "MESY   6[CR] :Video System PAL-M",                                // 198
    "MESY   7[CR] :Video System PAL-N",                                // 199
    "MESY   8[CR] :Video System PAL-60",                               // 200
    "IMBG   1[CR] :Background Logo",                                   // 201
    "IMBG   3[CR] :Background Blue",                                   // 202
    "IMBG   4[CR] :Background None",                                   // 203
    "THMD   1[CR] :Eco + Quiet On",                                    // 204
    "THMD   0[CR] :Eco + Quiet Off",                                   // 205
    "AADJ   1[CR] :Auto Sync On",                                      // 206
    "AADJ   0[CR] :Auto Sync Off",                                     // 207
    "APOW   1[CR] :Auto Power Off ON",                                 // 208
    "APOW   0[CR] :Auto Power Off OFF",                                // 209
    "ARES   1[CR] :Auto Restart ON",                                   // 210
    "ARES   0[CR] :Auto Restart OFF",                                  // 211
    "MOUT   1[CR] :STANDBY Mode Standard",                             // 212
    "MOUT   0[CR] :STANDBY Mode Eco",                                  // 213
    "IMRE   1[CR] :PRJ Mode Reverse ON",                               // 214
    "IMRE   0[CR] :PRJ Mode Reverse OFF",                              // 215
    "IMIN   1[CR] :PRJ Mode Invert ON",                                // 216
    "IMIN   0[CR] :PRJ Mode Invert OFF",                               // 217
    "MELA   1[CR] :Language English",                                  // 218
    "MELA   2[CR] :Language Deutsch",                                  // 219
    "MELA   3[CR] :Language Espanol",                                  // 220
    "MELA   4[CR] :Language Nederiands",                               // 221
    "MELA   5[CR] :Language Francais",                                 // 222
    "MELA   6[CR] :Language Italiano",                                 // 223
    "MELA   7[CR] :Language Svenska",                                  // 224
    "MELA   8[CR] :Language Japan",                                    // 225
    "MELA   9[CR] :Language Portugues",                                // 226
    "MELA  10[CR] :Language ",                                         // 227
    "MELA  11[CR] :Language ",                                         // 228
    "MELA  12[CR] :Language ",                                         // 229
    "MELA  13[CR] :Language ",                                         // 230
    "MELA  14[CR] :Language ",                                         // 231
    "MELA  15[CR] :Language ",                                         // 232
    "MELA  16[CR] :Language ",                                         // 233
    "MELA  17[CR] :Language Magyer",                                   // 234
    "SSND   1[CR] :System Sound ON",                                   // 235
    "SSND   0[CR] :System Sound OFF",                                  // 236
    "AOUT   1[CR] :Audio Out FAO",                                     // 237
    "AOUT   2[CR] :Audio Out VAO",                                     // 238
    "ASPK   1[CR] :Internal Speaker ON",                               // 239
    "ASPK   0[CR] :Internal Speaker OFF",                              // 240
    "TFRQ   1[CR] :RGB Frequency Check Hoizontal",                     // 241
    "TFRQ   2[CR] :RGB Frequency Check Vertical",                      // 242
    "HLMD   0[CR] :Fan Mode Normal",                                   // 243
    "HLMD   1[CR] :Fan Mode HIGH",                                     // 244
    "AABL #%%[CR] :Balance -30 - +30",                                 // 245
    "AATE #%%[CR] :Treble -30 - +30",                                  // 246
    "AABA #%%[CR] :Bass -30 - +30",                                    // 247
    "AARE   1[CR] :Audio Adjustment Reset",                            // 248
    "LPRE0001[CR] :Lamp Reset",                                        // 249
};

// Counts the fewest single-character insertions, deletions and substitutions that turn a into b,
// with letters compared without regard to case, so "POWR" and "powr" are 0 apart and "POWR" and
// "PWR" are 1. It keeps one row of the usual distance table instead of the whole table: after the
// pass for i, row[j] is the distance between the first i characters of a and the first j of b. An
// empty a gives b.size(), an empty b gives a.size(), and both empty give 0.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    // Memory grows with b alone, b.size() + 1 counts, while the time is a.size() times b.size()
    // steps; since the distance is the same either way round, passing the shorter text as b keeps
    // the row small without changing the result. No cell can exceed the longer text's length, so
    // the counts cannot overflow size_t.
    std::vector<std::size_t> row(b.size() + 1);
    // The row for i = 0: turning an empty prefix of a into the first j characters of b takes j
    // insertions. When a is empty the outer loop never runs and this row is the answer, so
    // row[b.size()] is b.size().
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    // Each pass turns the row for i - 1 into the row for i in place; i starts at 1 because the row
    // for 0 is already filled in above, and runs to a.size() inclusive since row i covers the
    // first i characters, so a[i - 1] is the character this pass adds.
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Before row[0] is overwritten it is saved as the diagonal, the old row's value one column
        // to the left, which a match or substitution at column 1 builds on; without saving it
        // first the in-place update would lose it.
        std::size_t diagonal = row[0];
        // Column 0 of row i: the first i characters of a against an empty prefix of b need i
        // deletions.
        row[0] = i;
        // Walks the columns left to right, so when column j is worked row[j - 1] already holds the
        // new row's value while row[j] and diagonal still hold values of the old row; going the
        // other way would mix the two rows and give wrong counts.
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the diagonal for the next column, j + 1, so it must be read before
            // row[j] is written below.
            const std::size_t above = row[j];
            // Characters go through unsigned char before toupper because passing a negative char,
            // as bytes above 127 are where char is signed, is undefined behaviour. In the C locale
            // only ASCII letters change, so 'p' and 'P' both become 'P' and match, while other
            // bytes match only when equal and a digit against a letter still costs one.
            const bool same = std::toupper(static_cast<unsigned char>(a[i - 1])) ==
                              std::toupper(static_cast<unsigned char>(b[j - 1]));
            // Takes the cheapest of three steps: row[j] + 1 deletes a[i - 1] (old row, same
            // column), row[j - 1] + 1 inserts b[j - 1] (new row, column to the left), and diagonal
            // plus 0 or 1 keeps or substitutes. Tracing "AB" against "B": the first pass leaves
            // the row as [1, 1]; in the second, a[1] is 'B' and matches b[0], diagonal is 1 and
            // row[0] is 2, so row[1] becomes min(2, 3, 1) = 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            // Hands the old value of this column to the next one as its diagonal; this shift is
            // what lets a single row stand in for two.
            diagonal = above;
        }
    }
    // After the last pass the row belongs to all of a, so its last cell compares all of a with all
    // of b. When b is empty the row has one cell, row[0], which the last pass set to a.size().
    return row[b.size()];
}

} // namespace orvel::protocol
