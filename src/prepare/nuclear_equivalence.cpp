// Equivalent nuclei with Open Babel: bonds and bond orders from the geometry
// (ConnectTheDots, PerceiveBondOrders), symmetry classes of the molecular
// graph (OBGraphSym), configurations from the geometry (StereoFrom3D) and
// canonical SMILES to compare the molecules with one atom marked.

#include "prepare/nuclear_equivalence.h"

#include <openbabel/atom.h>
#include <openbabel/bond.h>
#include <openbabel/graphsym.h>
#include <openbabel/mol.h>
#include <openbabel/obconversion.h>
#include <openbabel/oberror.h>
#include <openbabel/obiter.h>
#include <openbabel/stereo/stereo.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/stop.h"
#include "readers/output_atoms.h"

namespace quib {

namespace {

using OpenBabel::OBAtom;
using OpenBabel::OBMol;

// Atoms and bonds from the interatomic distances; with bond_orders also the
// bond orders (and aromaticity) the geometry suggests.
OBMol build_molecule(const OneBased<int>& atomic_numbers, const AtomPositions& positions, bool bond_orders = true) {
    OBMol mol;
    mol.BeginModify();
    for (std::ptrdiff_t i = 1; i <= atomic_numbers.size(); ++i) {
        OBAtom* atom = mol.NewAtom();
        atom->SetAtomicNum(static_cast<unsigned>(atomic_numbers[i]));
        atom->SetVector(positions[i][0] * bohr_angstrom, positions[i][1] * bohr_angstrom,
                        positions[i][2] * bohr_angstrom);
    }
    mol.EndModify();
    mol.SetDimension(3);
    mol.ConnectTheDots();
    if (bond_orders) mol.PerceiveBondOrders();
    return mol;
}

class CanonicalSmiles {
  public:
    CanonicalSmiles() {
        if (!conversion_.SetOutFormat("can"))
            stop_error("Open Babel has no canonical SMILES writer (its format plug-ins are not installed)");
        conversion_.AddOption("n", OpenBabel::OBConversion::OUTOPTIONS);  // no title
    }
    // The molecule with the configurations its geometry shows.
    std::string of(OBMol& mol) {
        OpenBabel::StereoFrom3D(&mol, true);
        return conversion_.WriteString(&mol, true);
    }

  private:
    OpenBabel::OBConversion conversion_;
};

// The element that marks an atom of element z: one of the same valence that
// the molecule does not hold; 0 when there is none.
int marker_element(int z, const std::set<int>& present) {
    static const std::vector<std::vector<int>> families = {
        {1, 9, 17, 35, 53, 85},  // monovalent: hydrogen, halogens
        {5, 13, 31, 49, 81},     // boron group
        {6, 14, 32, 50, 82},     // carbon group
        {7, 15, 33, 51, 83},     // nitrogen group
        {8, 16, 34, 52, 84},     // oxygen group
    };
    static const std::vector<std::vector<int>> markers = {
        {53, 35, 17, 9, 85}, {13, 31, 49, 5}, {14, 32, 50, 6}, {15, 33, 51, 7}, {16, 34, 52, 8},
    };
    for (std::size_t f = 0; f < families.size(); ++f) {
        if (std::find(families[f].begin(), families[f].end(), z) == families[f].end()) continue;
        for (int m : markers[f])
            if (m != z && !present.count(m)) return m;
    }
    return 0;
}

// The molecule with atom `index` (1-based) marked, up to reflection: the
// smaller of the canonical SMILES of the marked molecule and of its mirror
// image. Two atoms with the same key are exchanged by a symmetry operation of
// the molecule (a rotation or a reflection).
std::string marked_key(const OBMol& mol, unsigned index, int marker, CanonicalSmiles& smiles) {
    OBMol marked(mol);
    marked.GetAtom(index)->SetAtomicNum(static_cast<unsigned>(marker));
    const std::string direct = smiles.of(marked);
    FOR_ATOMS_OF_MOL(atom, marked) {
        const OpenBabel::vector3 v = atom->GetVector();
        atom->SetVector(v.x(), v.y(), -v.z());
    }
    const std::string mirrored = smiles.of(marked);
    return std::min(direct, mirrored);
}

unsigned degree(OBAtom* atom) {
    return atom->GetExplicitDegree();
}

// The valences (sums of bond orders) an element has in ordinary neutral
// closed-shell molecules; elements not listed are not judged.
const std::vector<unsigned>* usual_valences(int z) {
    static const std::map<int, std::vector<unsigned>> table = {
        {1, {1}},  {3, {1}},     {4, {2}},        {5, {3}},        {6, {4}},     {7, {3}},        {8, {2}},
        {9, {1}},  {11, {1}},    {12, {2}},       {13, {3}},       {14, {4}},    {15, {3, 5}},    {16, {2, 4, 6}},
        {17, {1}}, {19, {1}},    {20, {2}},       {32, {4}},       {33, {3, 5}}, {34, {2, 4, 6}}, {35, {1}},
        {50, {4}}, {51, {3, 5}}, {52, {2, 4, 6}}, {53, {1, 3, 5}},
    };
    const auto it = table.find(z);
    return it == table.end() ? nullptr : &it->second;
}

std::string atom_name(OBAtom* atom) {
    return "atom " + std::to_string(atom->GetIdx()) + " (" + element_label(static_cast<int>(atom->GetAtomicNum())) +
           ")";
}

std::string list_text(const std::vector<unsigned>& values) {
    std::string s;
    for (unsigned v : values) s += (s.empty() ? "" : " or ") + std::to_string(v);
    return s;
}

// Atoms with an unusual valence, a formal charge or unpaired electrons.
std::vector<std::string> find_unusual_atoms(OBMol& mol) {
    std::vector<std::string> out;
    FOR_ATOMS_OF_MOL(atom, mol) {
        std::string what;
        const unsigned valence = atom->GetTotalValence();
        if (degree(&*atom) == 0) {
            what = "no bond";
        } else if (const auto* usual = usual_valences(static_cast<int>(atom->GetAtomicNum()));
                   usual && std::find(usual->begin(), usual->end(), valence) == usual->end()) {
            what = "valence " + std::to_string(valence) + " (usual: " + list_text(*usual) + ")";
        }
        if (const int charge = atom->GetFormalCharge(); charge != 0)
            what += std::string(what.empty() ? "" : ", ") + "formal charge " + (charge > 0 ? "+" : "") +
                    std::to_string(charge);
        if (atom->GetSpinMultiplicity() > 1) what += std::string(what.empty() ? "" : ", ") + "unpaired electrons";
        if (!what.empty()) out.push_back(atom_name(&*atom) + ": " + what);
    }
    return out;
}

}  // namespace

NuclearEquivalence perceive_equivalence(const OneBased<int>& atomic_numbers, const AtomPositions& positions) {
    const auto n = static_cast<int>(atomic_numbers.size());
    if (n < 1 || positions.size() != atomic_numbers.size()) stop_error("no atoms to perceive equivalence from");
    OpenBabel::obErrorLog.SetOutputLevel(OpenBabel::obError);

    OBMol mol = build_molecule(atomic_numbers, positions);
    NuclearEquivalence eq;
    eq.atom_count = n;
    eq.bond_count = static_cast<int>(mol.NumBonds());
    eq.unusual_atoms = find_unusual_atoms(mol);
    CanonicalSmiles smiles;
    {
        OBMol copy(mol);
        eq.smiles = smiles.of(copy);
    }

    // Symmetry classes of the graph (0-based atom order).
    OpenBabel::OBGraphSym graph_symmetry(&mol);
    std::vector<unsigned> symmetry_class;
    graph_symmetry.GetSymmetry(symmetry_class);
    if (symmetry_class.size() != static_cast<std::size_t>(n)) stop_error("Open Babel gave no symmetry classes");

    // Split each class by the configuration: atoms with the same marked key.
    const std::set<int> present(atomic_numbers.begin(), atomic_numbers.end());
    std::map<unsigned, std::vector<int>> classes;
    for (int i = 1; i <= n; ++i) classes[symmetry_class[static_cast<std::size_t>(i - 1)]].push_back(i);
    eq.chemical.assign(n);
    for (const auto& [cls, members] : classes) {
        std::map<std::string, std::vector<int>> split;
        for (int i : members) {
            const int marker = members.size() > 1 ? marker_element(atomic_numbers[i], present) : 0;
            split[marker ? marked_key(mol, static_cast<unsigned>(i), marker, smiles) : std::string()].push_back(i);
        }
        for (const auto& [key, group] : split)
            for (int i : group) eq.chemical[i] = group;
    }

    // Rotors: an atom with four neighbours, three of them terminal atoms of
    // one element in one chemical group, the fourth bound by a single bond.
    eq.magnetic.assign(n);
    for (int i = 1; i <= n; ++i) eq.magnetic[i] = {i};
    FOR_ATOMS_OF_MOL(centre, mol) {
        if (degree(&*centre) != 4) continue;
        std::map<unsigned, std::vector<int>> terminal;  // element -> terminal neighbours
        FOR_NBORS_OF_ATOM(nbr, &*centre)
        if (degree(&*nbr) == 1) terminal[nbr->GetAtomicNum()].push_back(static_cast<int>(nbr->GetIdx()));
        for (auto& [element, atoms] : terminal) {
            if (atoms.size() != 3) continue;
            std::sort(atoms.begin(), atoms.end());
            OBAtom* axis = nullptr;
            FOR_NBORS_OF_ATOM(nbr, &*centre)
            if (std::find(atoms.begin(), atoms.end(), static_cast<int>(nbr->GetIdx())) == atoms.end()) axis = &*nbr;
            OpenBabel::OBBond* bond = axis ? mol.GetBond(&*centre, axis) : nullptr;
            if (!bond || bond->GetBondOrder() != 1 || bond->IsAromatic()) continue;
            if (eq.chemical[atoms[0]] != eq.chemical[atoms[1]] || eq.chemical[atoms[0]] != eq.chemical[atoms[2]])
                continue;
            eq.rotors.push_back({atoms[0], atoms[1], atoms[2]});
            for (int a : atoms) eq.magnetic[a] = atoms;
        }
    }
    std::sort(eq.rotors.begin(), eq.rotors.end());
    return eq;
}

std::vector<std::pair<int, int>> perceive_bonds(const OneBased<int>& atomic_numbers, const AtomPositions& positions) {
    if (positions.size() != atomic_numbers.size()) stop_error("no atoms to perceive bonds from");
    OpenBabel::obErrorLog.SetOutputLevel(OpenBabel::obError);
    OBMol mol = build_molecule(atomic_numbers, positions, false);
    std::vector<std::pair<int, int>> bonds;
    FOR_BONDS_OF_MOL(bond, mol) {
        const auto a = static_cast<int>(bond->GetBeginAtomIdx());
        const auto b = static_cast<int>(bond->GetEndAtomIdx());
        bonds.emplace_back(std::min(a, b), std::max(a, b));
    }
    std::sort(bonds.begin(), bonds.end());
    return bonds;
}

}  // namespace quib
