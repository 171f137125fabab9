// The find page: the ONVIF cameras on the local network (the server's WS-Discovery), and one
// added to the server's configuration with its login. Both are an admin's: the admin token is
// asked here and sent in its own header with each request, never kept by the page.

import { escapeHtml } from './html.js';

export class FindCameras {
  // `elements`: the admin token field, the search button, the status line, the found list's
  // table body, and the add form (name, onvif, user, password, profile).
  constructor({ token, search, status, list, form }) {
    this.token = token;
    this.status = status;
    this.list = list;
    this.form = form;
    search.addEventListener('click', () => this.search());
    form.addEventListener('submit', (event) => { event.preventDefault(); this.add(); });
    list.addEventListener('click', (event) => {
      const pick = event.target.closest('button[data-address]');
      if (!pick) return;
      form.elements.onvif.value = pick.dataset.address;
      form.elements.name.value = pick.dataset.name;
      form.elements.user.focus();
    });
  }

  headers() {
    return { 'X-Admin-Token': this.token.value };
  }

  say(text) {
    this.status.textContent = text;
  }

  async search() {
    this.say('searching the local network...');
    const answer = await fetch('/api/discover', { headers: this.headers() });
    const body = await answer.json().catch(() => ({ error: answer.statusText }));
    if (!answer.ok) {
      this.say(body.error);
      return;
    }
    this.list.innerHTML = body.devices.map((d) => {
      // A name the configuration can take: the device's own, made of the letters it allows.
      const name = (d.name || 'camera').replace(/[^A-Za-z0-9._-]/g, '-').slice(0, 64);
      const action = d.camera ? `camera ${escapeHtml(d.camera)}`
        : `<button type="button" data-address="${escapeHtml(d.address)}" data-name="${escapeHtml(name)}">add</button>`;
      return `<tr><td>${escapeHtml(d.name)}</td><td>${escapeHtml(d.hardware)}</td>` +
        `<td>${escapeHtml(d.address)}</td><td>${action}</td></tr>`;
    }).join('');
    this.say(`${body.devices.length} found`);
  }

  async add() {
    const fields = new URLSearchParams(new FormData(this.form));
    const answer = await fetch('/api/cameras', {
      method: 'POST',
      headers: { ...this.headers(), 'Content-Type': 'application/x-www-form-urlencoded' },
      body: fields.toString(),
    });
    const body = await answer.json().catch(() => ({ error: answer.statusText }));
    this.form.elements.password.value = '';
    this.say(answer.ok ? `camera ${body.added} added to ${body.file}: it plays once the server is started again`
      : body.error);
  }
}
