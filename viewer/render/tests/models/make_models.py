#!/usr/bin/env python3
"""Writes the tiny Collada models the stage renderer's tests and benchmark use.

Files are authored right-handed with y up; the loader converts them to the
renderer's left-handed space (z flips). Every triangle is written in both
windings so that culling never hides a face.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def fx(mid, diffuse, ambient=(1, 1, 1), emission=None, specular=(0, 0, 0), texture=None):
    em = "" if emission is None else "<emission><color>%g %g %g 1</color></emission>" % emission
    if texture:
        params = ('<newparam sid="%s-surf"><surface type="2D"><init_from>%s-img</init_from></surface></newparam>'
                  '<newparam sid="%s-samp"><sampler2D><source>%s-surf</source></sampler2D></newparam>') % (mid, mid, mid, mid)
        dif = '<diffuse><texture texture="%s-samp" texcoord="UVMap"/></diffuse>' % mid
    else:
        params = ""
        dif = "<diffuse><color>%g %g %g 1</color></diffuse>" % diffuse
    return ('<effect id="%s-fx"><profile_COMMON>%s<technique sid="common"><phong>%s'
            '<ambient><color>%g %g %g 1</color></ambient>%s<specular><color>%g %g %g 1</color></specular>'
            '</phong></technique></profile_COMMON></effect>') % ((mid, params, em) + tuple(ambient) + (dif,) + tuple(specular))


def box(c, s):
    """Triangles (each a list of 3 (pos, normal)) of an axis-aligned box."""
    cx, cy, cz = c
    hx, hy, hz = s[0] / 2, s[1] / 2, s[2] / 2
    tris = []
    faces = [((1, 0, 0), (0, 1, 0), (0, 0, 1)), ((-1, 0, 0), (0, 1, 0), (0, 0, 1)),
             ((0, 1, 0), (1, 0, 0), (0, 0, 1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
             ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (1, 0, 0), (0, 1, 0))]
    for n, u, v in faces:
        centre = (cx + n[0] * hx, cy + n[1] * hy, cz + n[2] * hz)
        su = (u[0] * hx, u[1] * hy, u[2] * hz)
        sv = (v[0] * hx, v[1] * hy, v[2] * hz)
        corners = []
        for a, b in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            corners.append(tuple(centre[i] + a * su[i] + b * sv[i] for i in range(3)))
        tris.append([(corners[0], n), (corners[1], n), (corners[2], n)])
        tris.append([(corners[0], n), (corners[2], n), (corners[3], n)])
    return tris


def quad(corners, n):
    return [[(corners[0], n), (corners[1], n), (corners[2], n)], [(corners[0], n), (corners[2], n), (corners[3], n)]]


def write(name, parts, joints=None):
    """parts: list of (material id, effect xml, triangles, joint index or None)."""
    positions, normals, uvs = [], [], []
    pos_joint = []
    groups = []
    for mid, effect, tris, joint in parts:
        idx = []
        for tri in tris:
            for winding in (tri, tri[::-1]):
                for p, n in winding:
                    positions.append(p)
                    normals.append(n)
                    uvs.append((p[0] * 0.5 + 0.5, p[2] * 0.5 + 0.5))
                    pos_joint.append(joint)
                    idx.append(len(positions) - 1)
        groups.append((mid, effect, idx))
    flat = lambda arr: " ".join("%g" % v for t in arr for v in t)
    nv = len(positions)
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">',
           '<asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>']
    images = [g for g in parts if 'texture="' in g[1]]
    if images:
        out.append("<library_images>")
        for mid, effect, _, _ in parts:
            if 'texture="' in effect:
                out.append('<image id="%s-img"><init_from>C:/maps/%s</init_from></image>' % (mid, TEXTURES[mid]))
        out.append("</library_images>")
    out.append("<library_effects>" + "".join(e for _, e, _ in groups) + "</library_effects>")
    out.append("<library_materials>" + "".join(
        '<material id="%s" name="%s"><instance_effect url="#%s-fx"/></material>' % (m, m, m) for m, _, _ in groups) +
        "</library_materials>")
    out.append('<library_geometries><geometry id="g" name="g"><mesh>')
    out.append('<source id="g-pos"><float_array id="g-pos-a" count="%d">%s</float_array><technique_common>'
               '<accessor source="#g-pos-a" count="%d" stride="3"><param name="X" type="float"/><param name="Y" type="float"/>'
               '<param name="Z" type="float"/></accessor></technique_common></source>' % (nv * 3, flat(positions), nv))
    out.append('<source id="g-nrm"><float_array id="g-nrm-a" count="%d">%s</float_array><technique_common>'
               '<accessor source="#g-nrm-a" count="%d" stride="3"><param name="X" type="float"/><param name="Y" type="float"/>'
               '<param name="Z" type="float"/></accessor></technique_common></source>' % (nv * 3, flat(normals), nv))
    out.append('<source id="g-uv"><float_array id="g-uv-a" count="%d">%s</float_array><technique_common>'
               '<accessor source="#g-uv-a" count="%d" stride="2"><param name="S" type="float"/><param name="T" type="float"/>'
               '</accessor></technique_common></source>' % (nv * 2, flat(uvs), nv))
    out.append('<vertices id="g-v"><input semantic="POSITION" source="#g-pos"/></vertices>')
    for mid, _, idx in groups:
        p = " ".join("%d %d %d" % (i, i, i) for i in idx)
        out.append('<triangles material="%s-sym" count="%d"><input semantic="VERTEX" source="#g-v" offset="0"/>'
                   '<input semantic="NORMAL" source="#g-nrm" offset="1"/><input semantic="TEXCOORD" source="#g-uv" offset="2" set="0"/>'
                   '<p>%s</p></triangles>' % (mid, len(idx) // 3, p))
    out.append("</mesh></geometry></library_geometries>")
    bind = "<bind_material><technique_common>" + "".join(
        '<instance_material symbol="%s-sym" target="#%s"><bind_vertex_input semantic="UVMap" input_semantic="TEXCOORD" input_set="0"/></instance_material>' % (m, m)
        for m, _, _ in groups) + "</technique_common></bind_material>"
    if joints:
        names = [j[0] for j in joints]
        inv = []
        for _, pivot in joints:
            inv += [1, 0, 0, -pivot[0], 0, 1, 0, -pivot[1], 0, 0, 1, -pivot[2], 0, 0, 0, 1]
        out.append('<library_controllers><controller id="skin"><skin source="#g">'
                   '<bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>')
        out.append('<source id="skin-j"><Name_array id="skin-j-a" count="%d">%s</Name_array><technique_common>'
                   '<accessor source="#skin-j-a" count="%d" stride="1"><param name="JOINT" type="name"/></accessor>'
                   '</technique_common></source>' % (len(names), " ".join(names), len(names)))
        out.append('<source id="skin-b"><float_array id="skin-b-a" count="%d">%s</float_array><technique_common>'
                   '<accessor source="#skin-b-a" count="%d" stride="16"><param name="TRANSFORM" type="float4x4"/></accessor>'
                   '</technique_common></source>' % (len(inv), " ".join("%g" % v for v in inv), len(names)))
        out.append('<source id="skin-w"><float_array id="skin-w-a" count="1">1</float_array><technique_common>'
                   '<accessor source="#skin-w-a" count="1" stride="1"><param name="WEIGHT" type="float"/></accessor>'
                   '</technique_common></source>')
        out.append('<joints><input semantic="JOINT" source="#skin-j"/><input semantic="INV_BIND_MATRIX" source="#skin-b"/></joints>')
        out.append('<vertex_weights count="%d"><input semantic="JOINT" source="#skin-j" offset="0"/>'
                   '<input semantic="WEIGHT" source="#skin-w" offset="1"/><vcount>%s</vcount><v>%s</v></vertex_weights>'
                   % (nv, " ".join("1" for _ in range(nv)), " ".join("%d 0" % j for j in pos_joint)))
        out.append("</skin></controller></library_controllers>")
        nodes = "".join('<node id="%s" name="%s" sid="%s" type="JOINT"><matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix></node>'
                        % (n, n, n) for n in names)
        inst = '<node id="Model" name="Model"><instance_controller url="#skin"><skeleton>#%s</skeleton>%s</instance_controller></node>' % (
            names[0], bind)
    else:
        nodes = ""
        inst = '<node id="Model" name="Model"><instance_geometry url="#g">%s</instance_geometry></node>' % bind
    out.append('<library_visual_scenes><visual_scene id="Scene">%s%s</visual_scene></library_visual_scenes>' % (nodes, inst))
    out.append('<scene><instance_visual_scene url="#Scene"/></scene></COLLADA>')
    with open(os.path.join(HERE, name), "w") as f:
        f.write("\n".join(out) + "\n")


TEXTURES = {"tex": "grey_alpha.png"}

grey = fx("floor", (0.7, 0.7, 0.7), ambient=(0.3, 0.3, 0.3))
write("floor.dae", [("floor", grey, quad([(-10, 0, -10), (10, 0, -10), (10, 0, 10), (-10, 0, 10)], (0, 1, 0)), None)])
# A red floor: the lit picture must show it red, not blue.
red = fx("redfloor", (0.8, 0.1, 0.1), ambient=(0.8, 0.1, 0.1))
write("red_floor.dae", [("redfloor", red, quad([(-10, 0, -10), (10, 0, -10), (10, 0, 10), (-10, 0, 10)], (0, 1, 0)), None)])
write("wall.dae", [("wall", fx("wall", (0.5, 0.5, 0.6)), quad([(-5, 0, 0), (5, 0, 0), (5, 4, 0), (-5, 4, 0)], (0, 0, -1)), None)])
# A screen that shows the first NDI input (emission sum 0.7: video surface 1).
write("screen.dae", [("screen", fx("screen", (1, 1, 1), emission=(0.4, 0.2, 0.1)),
                      quad([(-2, 0, 0), (2, 0, 0), (2, 2, 0), (-2, 2, 0)], (0, 0, -1)), None)])

SPOT = "SPOT25D10RGBM_INS2_WT50"
body = fx("body", (0.2, 0.2, 0.2))
lens = fx("lens", (1, 1, 1), emission=(1, 1, 1))
write("head.dae", [
    ("body", body, box((0, 0.1, 0), (0.4, 0.2, 0.4)), 0),
    ("body2", fx("body2", (0.25, 0.25, 0.25)), box((0, 0.3, 0), (0.3, 0.2, 0.08)), 1),
    ("body3", fx("body3", (0.3, 0.3, 0.3)), box((0, 0.45, 0), (0.2, 0.2, 0.3)), 2),
    ("lens", lens, box((0, 0.45, 0.16), (0.12, 0.12, 0.02)), 3),
], joints=[("Base", (0, 0, 0)), ("Yoke_PAN", (0, 0.2, 0)), ("Head_TILT5", (0, 0.45, 0)), (SPOT, (0, 0.45, 0.16))])

write("CURSOR3D.dae", [("arrow", fx("arrow", (1, 1, 1)), box((0.25, 0, 0), (0.5, 0.03, 0.03)), None)])

ring = 12
cone = []
for i in range(ring):
    a0, a1 = 2 * math.pi * i / ring, 2 * math.pi * (i + 1) / ring
    near = [(0.02 * math.cos(a), 0.02 * math.sin(a), 0.0) for a in (a0, a1)]
    far = [(0.4 * math.cos(a), 0.4 * math.sin(a), -8.0) for a in (a0, a1)]
    n = (math.cos(a0), math.sin(a0), 0)
    cone.append([(near[0], n), (far[0], n), (far[1], n)])
    cone.append([(near[0], n), (far[1], n), (near[1], n)])
write("lightcone.dae", [("beam", fx("beam", (1, 1, 1)), cone, None)])

tri = lambda x: [[((x, 0, 0), (0, 1, 0)), ((x + 0.5, 0, 0), (0, 1, 0)), ((x, 0, 0.5), (0, 1, 0))]]
write("surfaces.dae", [
    ("video1", fx("video1", (1, 1, 1), emission=(0.4, 0.2, 0.1)), tri(0), None),
    ("unlit", fx("unlit", (1, 1, 1), emission=(0.1, 0.05, 0.05)), tri(1), None),
    ("lamp", fx("lamp", (1, 1, 1), emission=(1, 1, 1)), tri(2), None),
    ("plain", fx("plain", (1, 1, 1), emission=(0.0005, 0, 0)), tri(3), None),
    ("tex", fx("tex", (1, 1, 1), texture=True), tri(4), None),
])
