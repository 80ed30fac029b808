// Parses quib.jdx with jcampconverter and compares it with quib.dat:
//   node jcamp_check.mjs <quib.jdx> <quib.dat> <directory holding node_modules>
// Exits 1 with the reasons when the file does not read back as the spectrum.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [jdxPath, datPath, nodeDir] = process.argv.slice(2);
const require = createRequire(nodeDir + '/');
const { convert } = await import(pathToFileURL(require.resolve('jcampconverter')).href);

const failures = [];
const check = (ok, what) => {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
};

// The reader's complaints (Y checks that do not match, abscissas out of
// step) come as log messages.
const complaints = [];
const note = (level) => (m) => { if (typeof m === 'string') complaints.push(level + ': ' + m); };
const logger = { trace: note('trace'), debug: () => {}, info: note('info'), warn: note('warn'), error: note('error') };
const text = readFileSync(jdxPath, 'utf8');
const result = convert(text, { logger });
check(complaints.length === 0, 'the reader has no complaint' + (complaints.length ? ': ' + complaints.slice(0, 3).join('; ') : ''));
const entry = result.flatten[0];
const spectrum = entry.spectra[0];
const x = spectrum.data.x;  // ppm: the reader divides Hz by the observe frequency
const y = spectrum.data.y;
check(entry.dataType === 'NMR SPECTRUM', `data type ${entry.dataType}`);
check(spectrum.xUnits === 'PPM' && spectrum.observeFrequency === 400, `x in ppm at ${spectrum.observeFrequency} MHz`);

// quib.dat: 3,000,000 records "ppm intensity".
const dat = readFileSync(datPath, 'latin1');
const n = dat.length / 27;
const ppm = new Float64Array(n), value = new Float64Array(n);
for (let k = 0; k < n; ++k) {
  ppm[k] = Number(dat.substring(27 * k, 27 * k + 12));
  value[k] = Number(dat.substring(27 * k + 12, 27 * k + 26));
}
check(n === 3000000, `quib.dat has ${n} records`);

// Range and count: the file's points span quib.dat's range to within one of
// its own points, evenly.
const delta = spectrum.deltaX;
const npoints = spectrum.nbPoints;
check(x.length === npoints && y.length === npoints, `${x.length} points read, NPOINTS ${npoints}`);
check(Math.abs(x[0] - ppm[0]) < 1e-6, `first x ${x[0]} ppm, quib.dat ${ppm[0]}`);
check(ppm[n - 1] - x.at(-1) >= -1e-6 && ppm[n - 1] - x.at(-1) < delta,
      `last x ${x.at(-1)} ppm within one point (${delta} ppm) of quib.dat's ${ppm[n - 1]}`);
check(Math.abs((x.at(-1) - x[0]) / delta - (npoints - 1)) < 1e-6, 'the points are evenly spaced');
check(npoints >= 32768 && npoints <= 262144, `${npoints} points`);

// Peaks: local maxima above 1 % of the tallest point. In quib.dat a maximum
// must also be the highest point within one JCAMP-DX point around it (the
// float sums wobble at the very top of a line).
const stride = Math.round(delta / (ppm[1] - ppm[0]));
function maxima(v, window) {
  let top = 0;
  for (const a of v) top = Math.max(top, a);
  const found = [];
  for (let k = 1; k + 1 < v.length; ++k) {
    if (!(v[k] >= 0.01 * top && v[k] > v[k - 1] && v[k] >= v[k + 1])) continue;
    let highest = true;
    for (let m = Math.max(0, k - window); m <= Math.min(v.length - 1, k + window) && highest; ++m)
      if (m < k ? v[m] >= v[k] : v[m] > v[k]) highest = false;
    if (highest) found.push(k);
  }
  return found;
}
const datPeaks = maxima(value, stride).map((k) => ppm[k]);
const jdxPeaks = maxima(y, 1).map((j) => x[j]);
check(datPeaks.length > 5, `${datPeaks.length} peaks in quib.dat`);
check(datPeaks.length === jdxPeaks.length, `${jdxPeaks.length} peaks in quib.jdx`);
let worst = 0;
for (let i = 0; i < Math.min(datPeaks.length, jdxPeaks.length); ++i)
  worst = Math.max(worst, Math.abs(datPeaks[i] - jdxPeaks[i]) / delta);
check(worst <= 1, `peak positions agree within ${worst.toFixed(2)} points`);

if (failures.length) process.exit(1);
console.log('quib.jdx reads back as quib.dat');
