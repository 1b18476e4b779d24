// The npm package manifold-3d on two binary STL files: node
// mesh_boolean_manifold.mjs a.stl b.stl union|difference|intersection
// [out.stl]. Prints
// the boolean's milliseconds (building both solids, the operation and
// reading its mesh back), the result's triangle count and volume.
import { readFileSync, writeFileSync } from 'node:fs';
import Module from 'manifold-3d';

const [aPath, bPath, op, outPath] = process.argv.slice(2);
const wasm = await Module();
wasm.setup();
const { Manifold, Mesh } = wasm;

// Corners with the same three floats become one vertex.
function readStl(path) {
  const buf = readFileSync(path);
  const count = buf.readUInt32LE(80);
  const index = new Map();
  const props = [];
  const tris = new Uint32Array(3 * count);
  for (let t = 0; t < count; ++t) {
    for (let k = 0; k < 3; ++k) {
      const at = 84 + 50 * t + 12 + 12 * k;
      const x = buf.readFloatLE(at), y = buf.readFloatLE(at + 4), z = buf.readFloatLE(at + 8);
      const key = `${x},${y},${z}`;
      let v = index.get(key);
      if (v === undefined) {
        v = props.length / 3;
        index.set(key, v);
        props.push(x, y, z);
      }
      tris[3 * t + k] = v;
    }
  }
  return new Mesh({ numProp: 3, vertProperties: new Float32Array(props), triVerts: tris });
}

const meshA = readStl(aPath), meshB = readStl(bPath);
const start = performance.now();
const a = new Manifold(meshA), b = new Manifold(meshB);
const result = op === 'union' ? a.add(b) : op === 'intersection' ? a.intersect(b) : a.subtract(b);
const mesh = result.getMesh();
const ms = performance.now() - start;
const triangles = mesh.triVerts.length / 3;
console.log(`ms ${ms.toFixed(1)} triangles ${triangles} volume ${result.volume()}`);
if (outPath) {
  const out = Buffer.alloc(84 + 50 * triangles);
  out.writeUInt32LE(triangles, 80);
  for (let t = 0; t < triangles; ++t)
    for (let k = 0; k < 3; ++k)
      for (let c = 0; c < 3; ++c)
        out.writeFloatLE(mesh.vertProperties[3 * mesh.triVerts[3 * t + k] + c], 84 + 50 * t + 12 + 12 * k + 4 * c);
  writeFileSync(outPath, out);
}
