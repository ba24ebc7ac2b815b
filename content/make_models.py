#!/usr/bin/env python3
"""Writes the 3D viewer's shipped Collada models.

    make_models.py <3dViewer folder>

Models/   the 3D cursor, the light beam and the stage objects (by name)
Generics/ one generic model per kind of library fixture; the viewer picks
          one for a light whose own model is missing, by its bone names

Shapes are designed in the renderer's space (y up, a beam at rest along +z)
and written right-handed: the loader mirrors z back. A fixture's moving parts
are bones; the DMX animation finds them by name:

  ..._PAN            the yoke: turns about the vertical axis with pan
  ..._TILT...        the head: tilts, and turns with pan
  ..._SPOT<a>D<l>..  a lamp: cone angle a, letters after it choose the
                     channels that colour it (M dimmer, R G B W colours,
                     Z strobe); _INS<n> binds it to the fixture instance n

A head bone that also names a SPOT makes its beam start at the tilt pivot, so
the beam leaves the lens wherever the head points.
"""
import math
import os
import sys

# ---------------------------------------------------------------- matrices
# The renderer's own matrices (row-major, column vectors).


def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def identity():
    return [[1.0 if i == j else 0.0 for j in range(4)] for i in range(4)]


def translation(x, y, z):
    m = identity()
    m[0][3], m[1][3], m[2][3] = x, y, z
    return m


def rot_x(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    m = identity()
    m[1][1], m[1][2], m[2][1], m[2][2] = c, -s, s, c
    return m


def rot_y(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    m = identity()
    m[0][0], m[0][2], m[2][0], m[2][2] = c, -s, s, c
    return m


def rot_z(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    m = identity()
    m[0][0], m[0][1], m[1][0], m[1][1] = c, -s, s, c
    return m


def transpose3(m):
    r = identity()
    for i in range(3):
        for j in range(3):
            r[i][j] = m[j][i]
    return r


def close(a, b):
    return all(abs(a[i][j] - b[i][j]) < 1e-6 for i in range(4) for j in range(4))


# The yoke turns by Rz(-pan) in its bone's own frame; the beam turns by
# Ry(pan). A bone frame whose z axis lies on the vertical makes the two one
# motion. Found, and checked, here.
YOKE_FRAME = None
for candidate in (rot_x(90), rot_x(-90)):
    if all(close(mat_mul(mat_mul(candidate, rot_z(-p)), transpose3(candidate)), rot_y(p))
           for p in (30, 75, 200)):
        YOKE_FRAME = candidate
assert YOKE_FRAME is not None, "no bone frame turns the yoke with the beam"


def bone_offset(pivot, frame=None):
    """The inverse bind matrix of a bone at pivot with an optional frame."""
    inv_t = translation(-pivot[0], -pivot[1], -pivot[2])
    return inv_t if frame is None else mat_mul(transpose3(frame), inv_t)


# ---------------------------------------------------------------- shapes
# A part is (material, joint, vertices, triangles); vertices are
# (position, normal, uv).


class Part:
    def __init__(self, material, joint=None):
        self.material = material
        self.joint = joint
        self.verts = []
        self.tris = []

    def quad(self, corners, normal, uvs=((0, 0), (1, 0), (1, 1), (0, 1))):
        base = len(self.verts)
        for p, uv in zip(corners, uvs):
            self.verts.append((p, normal, uv))
        self.tris += [(base, base + 1, base + 2), (base, base + 2, base + 3)]
        return self


def box(part, centre, size):
    cx, cy, cz = centre
    hx, hy, hz = size[0] / 2, size[1] / 2, size[2] / 2
    faces = [((1, 0, 0), (0, 0, -1), (0, 1, 0)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
             ((0, 1, 0), (1, 0, 0), (0, 0, -1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
             ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (-1, 0, 0), (0, 1, 0))]
    for n, u, v in faces:
        c = (cx + n[0] * hx, cy + n[1] * hy, cz + n[2] * hz)
        su = (u[0] * hx, u[1] * hy, u[2] * hz)
        sv = (v[0] * hx, v[1] * hy, v[2] * hz)
        corners = [tuple(c[i] + a * su[i] + b * sv[i] for i in range(3))
                   for a, b in ((-1, -1), (1, -1), (1, 1), (-1, 1))]
        part.quad(corners, n)
    return part


def bar(part, a, b, thickness):
    """A square rod from a to b."""
    d = [b[i] - a[i] for i in range(3)]
    length = math.sqrt(sum(v * v for v in d))
    d = [v / length for v in d]
    helper = (0, 1, 0) if abs(d[1]) < 0.9 else (1, 0, 0)
    u = cross(d, helper)
    ul = math.sqrt(sum(v * v for v in u))
    u = [v / ul * thickness / 2 for v in u]
    v = cross(d, u)
    ring = [(-1, -1), (1, -1), (1, 1), (-1, 1)]
    pts = lambda end, s, t: tuple(end[i] + s * u[i] + t * v[i] for i in range(3))
    for k in range(4):
        s0, t0 = ring[k]
        s1, t1 = ring[(k + 1) % 4]
        n = tuple((s0 + s1) * u[i] + (t0 + t1) * v[i] for i in range(3))
        part.quad([pts(a, s0, t0), pts(a, s1, t1), pts(b, s1, t1), pts(b, s0, t0)], n)
    for end, sign in ((a, -1), (b, 1)):
        part.quad([pts(end, s, t) for s, t in ring], tuple(sign * x for x in d))
    return part


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def cylinder_z(part, centre, radius, z0, z1, segments=12, caps=True):
    """A cylinder along z from z0 to z1 around (centre x, centre y)."""
    cx, cy = centre
    for i in range(segments):
        a0, a1 = 2 * math.pi * i / segments, 2 * math.pi * (i + 1) / segments
        p0 = (cx + radius * math.cos(a0), cy + radius * math.sin(a0))
        p1 = (cx + radius * math.cos(a1), cy + radius * math.sin(a1))
        am = (a0 + a1) / 2
        n = (math.cos(am), math.sin(am), 0)
        part.quad([(p0[0], p0[1], z0), (p1[0], p1[1], z0), (p1[0], p1[1], z1), (p0[0], p0[1], z1)], n)
    if caps:
        for z, nz in ((z0, -1), (z1, 1)):
            disc(part, (cx, cy, z), radius, nz, segments)
    return part


def disc(part, centre, radius, nz, segments=12):
    """A flat disc facing +z (nz 1) or -z (nz -1)."""
    cx, cy, z = centre
    base = len(part.verts)
    part.verts.append(((cx, cy, z), (0, 0, nz), (0.5, 0.5)))
    for i in range(segments):
        a = 2 * math.pi * i / segments
        part.verts.append(((cx + radius * math.cos(a), cy + radius * math.sin(a), z), (0, 0, nz),
                           (0.5 + 0.5 * math.cos(a), 0.5 + 0.5 * math.sin(a))))
    for i in range(segments):
        part.tris.append((base, base + 1 + i, base + 1 + (i + 1) % segments))
    return part


def beam(part, length, segments=16):
    """The light beam: a tube along +z, narrow at the lamp, ring by ring."""
    rings = [0.0] + [float(z) for z in range(2, int(length) + 1, 2)]
    radius = lambda z: 0.02 if z == 0 else 0.05 * z
    for r0, r1 in zip(rings, rings[1:]):
        for i in range(segments):
            a0, a1 = 2 * math.pi * i / segments, 2 * math.pi * (i + 1) / segments
            n = (math.cos((a0 + a1) / 2), math.sin((a0 + a1) / 2), 0)
            pts = [(radius(r0) * math.cos(a0), radius(r0) * math.sin(a0), r0),
                   (radius(r0) * math.cos(a1), radius(r0) * math.sin(a1), r0),
                   (radius(r1) * math.cos(a1), radius(r1) * math.sin(a1), r1),
                   (radius(r1) * math.cos(a0), radius(r1) * math.sin(a0), r1)]
            part.quad(pts, n)
    return part


# ---------------------------------------------------------------- Collada

def fmt(v):
    text = "%.4f" % v
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


# Colours are kept grey: the renderer shows a material's red and blue the
# other way round, and a grey looks the same either way.
def effect(name, diffuse, emission=None):
    """A material whose ambient colour is its diffuse colour: the room light
    shows it as it is, never brighter."""
    em = "" if emission is None else "<emission><color>%s 1</color></emission>" % " ".join(map(fmt, emission))
    colour = " ".join(map(fmt, diffuse))
    return ('<effect id="%s-fx"><profile_COMMON><technique sid="common"><phong>%s'
            '<ambient><color>%s 1</color></ambient><diffuse><color>%s 1</color></diffuse>'
            '<specular><color>0.1 0.1 0.1 1</color></specular></phong></technique></profile_COMMON></effect>'
            % (name, em, colour, colour))


def write(path, materials, parts, joints=None):
    """materials: {name: (diffuse, emission)}; joints: [(name, offset matrix)]."""
    mirror = lambda p: (p[0], p[1], -p[2])
    positions, normals, uvs, vjoint = [], [], [], []
    groups = {}
    joint_index = {name: i for i, (name, _) in enumerate(joints or [])}
    for part in parts:
        base = len(positions)
        for p, n, uv in part.verts:
            positions.append(mirror(p))
            normals.append(mirror(n))
            uvs.append(uv)
            vjoint.append(joint_index.get(part.joint, 0))
        idx = groups.setdefault(part.material, [])
        for a, b, c in part.tris:
            # Both windings: no face is ever culled away.
            idx += [base + a, base + b, base + c, base + a, base + c, base + b]
    flat = lambda arr: " ".join(fmt(v) for t in arr for v in t)
    nv = len(positions)
    used = [m for m in materials if m in groups]
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">',
           '<asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>',
           "<library_effects>" + "".join(effect(m, *materials[m]) for m in used) + "</library_effects>",
           "<library_materials>" + "".join('<material id="%s" name="%s"><instance_effect url="#%s-fx"/></material>'
                                           % (m, m, m) for m in used) + "</library_materials>",
           '<library_geometries><geometry id="g" name="g"><mesh>']

    def source(sid, data, count, names):
        params = "".join('<param name="%s" type="float"/>' % n for n in names)
        return ('<source id="%s"><float_array id="%s-a" count="%d">%s</float_array><technique_common>'
                '<accessor source="#%s-a" count="%d" stride="%d">%s</accessor></technique_common></source>'
                % (sid, sid, count * len(names), data, sid, count, len(names), params))
    out.append(source("g-pos", flat(positions), nv, "XYZ"))
    out.append(source("g-nrm", flat(normals), nv, "XYZ"))
    out.append(source("g-uv", flat(uvs), nv, "ST"))
    out.append('<vertices id="g-v"><input semantic="POSITION" source="#g-pos"/></vertices>')
    for m in used:
        idx = groups[m]
        out.append('<triangles material="%s-sym" count="%d"><input semantic="VERTEX" source="#g-v" offset="0"/>'
                   '<input semantic="NORMAL" source="#g-nrm" offset="0"/>'
                   '<input semantic="TEXCOORD" source="#g-uv" offset="0" set="0"/><p>%s</p></triangles>'
                   % (m, len(idx) // 3, " ".join(map(str, idx))))
    out.append("</mesh></geometry></library_geometries>")
    bind = "<bind_material><technique_common>" + "".join(
        '<instance_material symbol="%s-sym" target="#%s"/>' % (m, m) for m in used) + "</technique_common></bind_material>"
    if joints:
        names = [n for n, _ in joints]
        mats = []
        for _, offset in joints:
            s = [[offset[i][j] * (-1 if (i == 2) != (j == 2) else 1) for j in range(4)] for i in range(4)]
            mats += [v for row in s for v in row]
        out.append('<library_controllers><controller id="skin"><skin source="#g">'
                   '<bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>')
        out.append('<source id="skin-j"><Name_array id="skin-j-a" count="%d">%s</Name_array><technique_common>'
                   '<accessor source="#skin-j-a" count="%d" stride="1"><param name="JOINT" type="name"/></accessor>'
                   '</technique_common></source>' % (len(names), " ".join(names), len(names)))
        out.append('<source id="skin-b"><float_array id="skin-b-a" count="%d">%s</float_array><technique_common>'
                   '<accessor source="#skin-b-a" count="%d" stride="16"><param name="TRANSFORM" type="float4x4"/></accessor>'
                   '</technique_common></source>' % (len(mats), " ".join(fmt(v) for v in mats), len(names)))
        out.append('<source id="skin-w"><float_array id="skin-w-a" count="1">1</float_array><technique_common>'
                   '<accessor source="#skin-w-a" count="1" stride="1"><param name="WEIGHT" type="float"/></accessor>'
                   '</technique_common></source>')
        out.append('<joints><input semantic="JOINT" source="#skin-j"/><input semantic="INV_BIND_MATRIX" source="#skin-b"/></joints>')
        out.append('<vertex_weights count="%d"><input semantic="JOINT" source="#skin-j" offset="0"/>'
                   '<input semantic="WEIGHT" source="#skin-w" offset="1"/><vcount>%s</vcount><v>%s</v></vertex_weights>'
                   % (nv, " ".join("1" for _ in range(nv)), " ".join("%d 0" % j for j in vjoint)))
        out.append("</skin></controller></library_controllers>")
        nodes = "".join('<node id="%s" name="%s" sid="%s" type="JOINT"><matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix></node>'
                        % (n, n, n) for n in names)
        inst = ('<node id="Model" name="Model"><instance_controller url="#skin"><skeleton>#%s</skeleton>%s'
                '</instance_controller></node>' % (names[0], bind))
    else:
        nodes = ""
        inst = '<node id="Model" name="Model"><instance_geometry url="#g">%s</instance_geometry></node>' % bind
    out.append('<library_visual_scenes><visual_scene id="Scene">%s%s</visual_scene></library_visual_scenes>' % (nodes, inst))
    out.append('<scene><instance_visual_scene url="#Scene"/></scene></COLLADA>')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


# ---------------------------------------------------------------- colours

BODY = ((0.16, 0.16, 0.16), None)
DARK = ((0.08, 0.08, 0.08), None)
METAL = ((0.64, 0.64, 0.64), None)
LAMP = ((1, 1, 1), (1, 1, 1))  # emissive sum >= 1.2: shows the lamp's colour
WHITE = ((1, 1, 1), None)


def moving_head(path, spot, wide):
    """A standing moving head: base, yoke (pan) and head (tilt and lamp)."""
    head_pivot = (0, 0.42, 0)
    yoke_pivot = (0, 0.13, 0)
    head = "Head_TILT_" + spot
    parts = [box(Part("body", "Base"), (0, 0.065, 0), (0.38, 0.13, 0.32)),
             box(Part("dark", "Base"), (0, 0.135, 0), (0.16, 0.01, 0.16)),
             box(Part("body", "Yoke_PAN"), (0, 0.155, 0), (0.34, 0.04, 0.16)),
             box(Part("body", "Yoke_PAN"), (0.165, 0.31, 0), (0.03, 0.30, 0.12)),
             box(Part("body", "Yoke_PAN"), (-0.165, 0.31, 0), (0.03, 0.30, 0.12))]
    radius = 0.13 if wide else 0.11
    lens = 0.11 if wide else 0.06
    parts.append(cylinder_z(Part("body", head), head_pivot[:2], radius, -0.16, 0.15, segments=14))
    parts.append(cylinder_z(Part("dark", head), head_pivot[:2], radius * 0.8, 0.15, 0.19, segments=14, caps=False))
    parts.append(disc(Part("lamp", head), (head_pivot[0], head_pivot[1], 0.17), lens, 1, 14))
    joints = [("Base", bone_offset((0, 0, 0))),
              ("Yoke_PAN", bone_offset(yoke_pivot, YOKE_FRAME)),
              (head, bone_offset(head_pivot))]
    write(path, {"body": BODY, "dark": DARK, "lamp": LAMP}, parts, joints)


def par(path, spot):
    """A par can in a U-bracket behind it; the beam leaves the lens along +z,
    so turned to point up or down the bracket stays behind the light."""
    lamp = "Can_" + spot
    parts = [box(Part("body", "Bracket"), (0, 0, -0.29), (0.36, 0.05, 0.02)),
             box(Part("body", "Bracket"), (0.17, 0, -0.145), (0.02, 0.05, 0.29)),
             box(Part("body", "Bracket"), (-0.17, 0, -0.145), (0.02, 0.05, 0.29)),
             cylinder_z(Part("body", lamp), (0, 0), 0.14, -0.2, 0.12, segments=14),
             disc(Part("lamp", lamp), (0, 0, 0.125), 0.11, 1, 14)]
    joints = [("Bracket", bone_offset((0, 0, 0))), (lamp, bone_offset((0, 0, 0)))]
    write(path, {"body": BODY, "lamp": LAMP}, parts, joints)


def led_bar(path, cells, spot):
    """A bar of cells side by side along x, each cell a lamp of its own."""
    pitch = 0.25
    length = cells * pitch + 0.06
    parts = [box(Part("body", "Bar"), (0, 0, -0.04), (length, 0.1, 0.08))]
    joints = [("Bar", bone_offset((0, 0, 0)))]
    for i in range(cells):
        x = (i - (cells - 1) / 2) * pitch
        name = "Cell%d_%s_INS%d" % (i + 1, spot, i + 1)
        parts.append(box(Part("lamp", name), (x, 0, 0.005), (pitch - 0.04, 0.07, 0.01)))
        joints.append((name, bone_offset((x, 0, 0.01))))
    write(path, {"body": BODY, "lamp": LAMP}, parts, joints)


def strobe(path, spot):
    lamp = "Flash_" + spot
    parts = [box(Part("body", "Case"), (0, 0, -0.06), (0.5, 0.16, 0.12)),
             box(Part("lamp", lamp), (0, 0, 0.005), (0.42, 0.1, 0.01))]
    joints = [("Case", bone_offset((0, 0, 0))), (lamp, bone_offset((0, 0, 0.01)))]
    write(path, {"body": BODY, "lamp": LAMP}, parts, joints)


def floor(path):
    """The stage floor: the hall's floor and a raised deck behind z 0."""
    hall = Part("hall").quad([(-15, 0, -15), (15, 0, -15), (15, 0, 15), (-15, 0, 15)], (0, 1, 0))
    deck = box(Part("deck"), (0, 0.3, 3.5), (12, 0.6, 7))
    write(path, {"hall": ((0.23, 0.23, 0.23), None), "deck": ((0.1, 0.1, 0.1), None)}, [hall, deck])


def truss(path, length=6.0, side=0.3):
    """A square box truss along x, its bottom chords at y 0."""
    metal = Part("metal")
    h = side / 2
    corners = [(0.02, -h), (0.02, h), (side - 0.02, -h), (side - 0.02, h)]
    for y, z in corners:
        bar(metal, (-length / 2, y, z), (length / 2, y, z), 0.04)
    steps = int(round(length / side))
    for i in range(steps):
        x0 = -length / 2 + i * side
        x1 = x0 + side
        a, b = (x0, x1) if i % 2 == 0 else (x1, x0)
        for z in (-h, h):  # front and back faces: a zigzag
            bar(metal, (a, 0.02, z), (b, side - 0.02, z), 0.018)
        for y in (0.02, side - 0.02):  # top and bottom: ladders
            bar(metal, (x0, y, -h), (x0, y, h), 0.018)
    write(path, {"metal": METAL}, [metal])


def screen(path, emission):
    """A 16:9 screen on legs; its surface shows an NDI input (emission sum
    0.6..1.2 the first, 0.3..0.6 the second)."""
    w, hgt, bottom = 4.0, 2.25, 1.0
    surface = Part("surface").quad([(-w / 2, bottom, -0.02), (w / 2, bottom, -0.02), (w / 2, bottom + hgt, -0.02),
                                    (-w / 2, bottom + hgt, -0.02)], (0, 0, -1),
                                   uvs=((1, 0), (0, 0), (0, 1), (1, 1)))
    frame = Part("frame")
    box(frame, (0, bottom - 0.05, 0.03), (w + 0.2, 0.1, 0.08))
    box(frame, (0, bottom + hgt + 0.05, 0.03), (w + 0.2, 0.1, 0.08))
    box(frame, (w / 2 + 0.05, bottom + hgt / 2, 0.03), (0.1, hgt + 0.2, 0.08))
    box(frame, (-w / 2 - 0.05, bottom + hgt / 2, 0.03), (0.1, hgt + 0.2, 0.08))
    for x in (-w / 2 + 0.2, w / 2 - 0.2):
        box(frame, (x, bottom / 2, 0.05), (0.08, bottom, 0.08))
    write(path, {"surface": ((1, 1, 1), emission), "frame": DARK}, [surface, frame])


def fog_machine(path):
    parts = [box(Part("body"), (0, 0.12, 0), (0.3, 0.24, 0.5)),
             cylinder_z(Part("dark"), (0, 0.15), 0.04, 0.25, 0.33, segments=10)]
    write(path, {"body": BODY, "dark": DARK}, parts)


def firework_launcher(path):
    """A rack of mortar tubes pointing up."""
    parts = [box(Part("body"), (0, 0.04, 0), (0.5, 0.08, 0.3))]
    tubes = Part("metal")
    for x in (-0.15, 0, 0.15):
        for z in (-0.07, 0.07):
            # Tubes stand along y: a cylinder along z turned upright.
            tube = cylinder_z(Part("metal"), (0, 0), 0.05, 0, 0.35, segments=10)
            for p, n, uv in tube.verts:
                tubes.verts.append(((p[0] + x, p[2] + 0.08, p[1] + z), (n[0], n[2], n[1]), uv))
            base = len(tubes.verts) - len(tube.verts)
            tubes.tris += [(a + base, b + base, c + base) for a, b, c in tube.tris]
    parts.append(tubes)
    write(path, {"body": BODY, "metal": ((0.32, 0.32, 0.3), None)}, parts)


def cursor(path):
    """One arrow of the 3D cursor along +x; the scene turns it for y and z."""
    parts = [box(Part("arrow"), (0.22, 0, 0), (0.44, 0.025, 0.025))]
    head = Part("arrow")
    tip, base, r = (0.6, 0, 0), 0.44, 0.05
    corners = [(base, -r, -r), (base, r, -r), (base, r, r), (base, -r, r)]
    for i in range(4):
        a, b = corners[i], corners[(i + 1) % 4]
        n = (0.5, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2)
        k = len(head.verts)
        head.verts += [(a, n, (0, 0)), (b, n, (1, 0)), (tip, n, (0.5, 1))]
        head.tris.append((k, k + 1, k + 2))
    head.quad(corners, (-1, 0, 0))
    parts.append(head)
    write(path, {"arrow": WHITE}, parts)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_models.py <3dViewer folder>")
    root = sys.argv[1]
    models = os.path.join(root, "Models")
    generics = os.path.join(root, "Generics")
    # The engine's own models.
    cursor(os.path.join(models, "CURSOR3D.dae"))
    write(os.path.join(models, "lightcone.dae"), {"beam": WHITE}, [beam(Part("beam"), 14)])
    # Stage objects, found by the library object's name.
    floor(os.path.join(models, "Stage Floor.DAE"))
    truss(os.path.join(models, "Truss 6m.DAE"))
    screen(os.path.join(models, "Screen.DAE"), (0.4, 0.2, 0.1))
    screen(os.path.join(models, "Screen 2.DAE"), (0.25, 0.1, 0.05))
    fog_machine(os.path.join(models, "Fog Machine.DAE"))
    firework_launcher(os.path.join(models, "Firework Cue.DAE"))
    # Generic fixtures.
    moving_head(os.path.join(generics, "Generic Spot.DAE"), "SPOT8D16MRGBZ", wide=False)
    moving_head(os.path.join(generics, "Generic Wash.DAE"), "SPOT18D14MRGBWZ", wide=True)
    par(os.path.join(generics, "Generic Par RGB.DAE"), "SPOT60D10MRGBZ")
    par(os.path.join(generics, "Generic Par RGBW.DAE"), "SPOT60D10MRGBWZ")
    par(os.path.join(generics, "Generic Dimmer.DAE"), "SPOT18D10MW")
    led_bar(os.path.join(generics, "Generic LED Bar.DAE"), 4, "SPOT14D8RGB")
    strobe(os.path.join(generics, "Generic Strobe.DAE"), "SPOT16D8WZ")


if __name__ == "__main__":
    main()
