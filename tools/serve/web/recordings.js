// The recordings page: the search form, the sortable list of what it found, and each row's
// play, play-as-MP4 and download buttons.

import { escapeHtml } from './html.js';

// A date and time of today, as the search form takes them.
export function today(hms, now = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())} ${hms}`;
}

export class Recordings {
  // `elements`: form, status, table; `play(recording)`, `playExport(recording)`: a row's buttons.
  constructor({ form, status, table }, { play, playExport }) {
    this.form = form;
    this.status = status;
    this.table = table;
    this.play = play;
    this.playExport = playExport;
    this.results = [];
    this.sortKey = 'created';
    this.sortUp = false;
    form.elements.from.value = today('00:00:00');
    form.elements.to.value = today('23:59:59');
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.search();
    });
    for (const th of table.querySelectorAll('th[data-key]')) {
      th.addEventListener('click', () => {
        this.sortUp = this.sortKey === th.dataset.key ? !this.sortUp : true;
        this.sortKey = th.dataset.key;
        this.render();
      });
    }
  }

  async search() {
    const query = new URLSearchParams();
    for (const [key, value] of new FormData(this.form)) if (value !== '') query.set(key, value);
    this.status.textContent = 'searching';
    const answer = await fetch(`/api/recordings?${query}`);
    const body = await answer.json();
    if (!answer.ok) {
      this.status.textContent = body.error;
      return;
    }
    this.results = body.recordings;
    this.status.textContent = `${this.results.length} found`;
    this.render();
  }

  render() {
    const key = this.sortKey;
    const sorted = [...this.results].sort((a, b) => (a[key] < b[key] ? -1 : a[key] > b[key] ? 1 : 0) * (this.sortUp ? 1 : -1));
    const body = this.table.querySelector('tbody');
    body.innerHTML = '';
    for (const r of sorted) {
      const row = document.createElement('tr');
      row.innerHTML = `<td>${escapeHtml(r.name)}</td><td>${r.channel}</td><td>${r.type}</td>` +
        `<td>${escapeHtml(r.created)}</td><td>${escapeHtml(r.modified)}</td><td>${(r.bytes / 1048576).toFixed(1)} MiB</td>` +
        `<td><button class="play">play</button> <button class="play-mp4">play MP4</button> ` +
        `<a class="export" href="/api/recordings/${encodeURIComponent(r.id)}/export.mp4" download>MP4</a></td>`;
      row.querySelector('.play').addEventListener('click', () => this.play(r));
      row.querySelector('.play-mp4').addEventListener('click', () => this.playExport(r));
      body.appendChild(row);
    }
    for (const th of this.table.querySelectorAll('th[data-key]')) {
      th.classList.toggle('sorted', th.dataset.key === key);
      th.classList.toggle('up', th.dataset.key === key && this.sortUp);
    }
  }
}
