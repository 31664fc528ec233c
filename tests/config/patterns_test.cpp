/*
 * Checks how comma-separated lists of interface name patterns are parsed and matched. One table
 * pairs a list and a name with the expected verdict, another pairs a malformed list with the error
 * it must give, and single tests cover the option name in messages, an empty set and the text
 * rebuilt from a list. Parse takes the option's name first, since its errors open with it, and
 * yields either a pattern set or an error.
 */
#include "config/patterns.h"

#include <gtest/gtest.h>

namespace velandra::config {
namespace {

struct MatchCase {
  std::string List;
  std::string Name;
  bool Want;
};

class PatternsMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(PatternsMatch, TheWholeName) {
  const MatchCase& c = GetParam();
  auto p = NamePatterns::Parse("-x", c.List);
  // Stops the case here on a parse error, because the next line dereferences p.
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Matches(c.Name), c.Want) << c.List << " ~ " << c.Name;
}

// The pattern must cover the name from end to end, and a star may stand for nothing, so "veth*"
// takes "veth" but not "myveth0". A closing bracket placed first in a set, or a hyphen placed
// last, is an ordinary member. The bytes \xc3\xb1 are one UTF-8 character, which needs two
// question marks.
INSTANTIATE_TEST_SUITE_P(
    Table, PatternsMatch,
    testing::Values(
        MatchCase{"veth*", "veth3f2a1b", true}, MatchCase{"veth*", "veth", true},
        MatchCase{"veth*", "myveth0", false}, MatchCase{"veth*,cali*", "cali12ab", true},
        MatchCase{"veth*,cali*", "eth0", false}, MatchCase{"br-*", "br-0a1b2c3d4e5f", true},
        MatchCase{"br-*", "br0", false}, MatchCase{"docker0", "docker0", true},
        MatchCase{"docker0", "docker01", false}, MatchCase{"tap?", "tap1", true},
        MatchCase{"tap?", "tap12", false}, MatchCase{"vnet[0-9]", "vnet7", true},
        MatchCase{"vnet[!0-9]", "vnet7", false}, MatchCase{"vnet[^0-9]", "vnetx", true},
        MatchCase{"eth[[:digit:]]", "eth3", true}, MatchCase{"[]]x", "]x", true},
        MatchCase{"[a-]", "-", true}, MatchCase{"a\\*", "a*", true}, MatchCase{"a\\*", "ab", false},
        // No interface name holds a blank; one around an item is a typing habit.
        MatchCase{" veth* ,\tlxc*", "lxc0", true},
        // A leading dot is no different from any other byte.
        MatchCase{"*", ".hidden", true},
        // Bytes, not characters, as the kernel's names are.
        MatchCase{"veth?", "veth\xc3\xb1", false}, MatchCase{"veth??", "veth\xc3\xb1", true}));

struct BadCase {
  std::string List;
  std::string Want;
};

class PatternsRefuse : public testing::TestWithParam<BadCase> {};

TEST_P(PatternsRefuse, WithTheOptionsName) {
  auto p = NamePatterns::Parse("-x", GetParam().List);
  ASSERT_FALSE(p) << "accepted";
  // Compares the full message, so any rewording of an error must be repeated in the table.
  EXPECT_EQ(p.error().Message(), GetParam().Want);
}

// An empty item is reported with the list as given, a bad pattern with just its own item:
// "veth*,br-[0-9" blames "br-[0-9". Quoted patterns are escaped, so one backslash shows as two.
// The null byte case passes its length of 3, since a plain literal would end at "a".
INSTANTIATE_TEST_SUITE_P(
    Table, PatternsRefuse,
    testing::Values(
        BadCase{"", "-x no puede estar vacío"},
        BadCase{",", "-x: la lista tiene un elemento vacío (recibido \",\")"},
        BadCase{"veth*,,cali*", "-x: la lista tiene un elemento vacío (recibido \"veth*,,cali*\")"},
        BadCase{",veth*", "-x: la lista tiene un elemento vacío (recibido \",veth*\")"},
        BadCase{"  ", "-x: la lista tiene un elemento vacío (recibido \"  \")"},
        BadCase{"veth[", "-x: patrón inválido \"veth[\" (corchete sin cerrar)"},
        BadCase{"veth*,br-[0-9", "-x: patrón inválido \"br-[0-9\" (corchete sin cerrar)"},
        BadCase{"[]", "-x: patrón inválido \"[]\" (corchete sin cerrar)"},
        BadCase{"[!]", "-x: patrón inválido \"[!]\" (corchete sin cerrar)"},
        BadCase{"a[\\", "-x: patrón inválido \"a[\\\\\" (corchete sin cerrar)"},
        BadCase{"eth\\",
                "-x: patrón inválido \"eth\\\\\" (barra invertida al final sin carácter que "
                "escapar)"},
        BadCase{"eth[[:digito:]]",
                "-x: patrón inválido \"eth[[:digito:]]\" (clase de caracteres desconocida "
                "\"[:digito:]\")"},
        BadCase{"eth[[:digit:]", "-x: patrón inválido \"eth[[:digit:]\" (corchete sin cerrar)"},
        BadCase{"vnet[9-0]", "-x: patrón inválido \"vnet[9-0]\" (rango invertido \"9-0\")"},
        BadCase{std::string("a\0b", 3),
                "-x: patrón inválido \"a\\x00b\" (contiene un byte nulo)"}));

TEST(Patterns, TheOptionNamesTheMessage) {
  auto p = NamePatterns::Parse("-if", "eth0,[");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "-if: patrón inválido \"[\" (corchete sin cerrar)");
}

TEST(Patterns, NoneMatchesNothing) {
  NamePatterns none;
  EXPECT_TRUE(none.Empty());
  EXPECT_FALSE(none.Matches("eth0"));
  EXPECT_FALSE(none.Matches(""));
  EXPECT_EQ(none.Text(), "");
}

// Blanks around items are dropped and the commas rejoin without them.
TEST(Patterns, TextJoinsTheItemsAsKept) {
  auto p = NamePatterns::Parse("-x", " veth* , cali*,br-*");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Text(), "veth*,cali*,br-*");
}

}  // namespace
}  // namespace velandra::config
