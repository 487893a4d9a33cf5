// The conversation with one service: client registration, the bearer token (renewed before it
// runs out and once more when the service calls it invalid), and requests whose failures become
// ApiError with the message the service sent.
export const API_PREFIX = '/api/v1';
const REGISTRATION = { ClientType: 'public', ProductId: 'orvanes', ProductName: 'Orvane Storage' };
const RENEW_BEFORE_MS = 60 * 1000;

const TOKEN_ERRORS = {
  invalid_request: 'the request was incomplete',
  invalid_scope: 'the scope was refused',
  unsupported_grant_type: 'the grant type was refused',
  invalid_grant: 'the user name or password is wrong',
  invalid_client: "this client's registration was refused",
  invalid_token: 'the session token is no longer valid',
};

export class ApiError extends Error {
  constructor(message, status, details = []) {
    super(message);
    this.status = status;
    this.details = details; // the status entries of a status record
  }
}

// The entity tag of a record read from the service, kept beside the record (not a member of it,
// so that it is never sent back as part of a body).
export const ETAG = Symbol('etag');
export const tagOf = (rec) => (rec && typeof rec === 'object' ? rec[ETAG] : undefined);
const withTag = (rec, response) => {
  const tag = response.headers.get('etag');
  if (tag && rec && typeof rec === 'object') Object.defineProperty(rec, ETAG, { value: tag, enumerable: false });
  return rec;
};

// A request given up by its caller (the page changed): not an error anyone is shown.
export const isAbort = (e) => Boolean(e && (e.name === 'AbortError' || e.aborted));

// The service refused a conditional write: the record changed since it was read.
export const isConflict = (e) => e instanceof ApiError && e.status === 412;

// "host", "host:port", "https://host[:port][/...]" -> "https://host:port"
export function normalizeServiceUrl(text) {
  let t = String(text || '').trim();
  if (!t) return null;
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(t)) t = 'https://' + t;
  let u;
  try {
    u = new URL(t);
  } catch {
    return null;
  }
  if (u.protocol !== 'https:' || !u.hostname || u.username || u.password) return null;
  return `https://${u.hostname}:${u.port || '40501'}`;
}

export function serviceKey(serviceUrl) {
  const u = new URL(serviceUrl);
  return `${u.hostname}:${u.port || '40501'}`;
}

// The message an answer carries: status record entries, a token error, or the plain text.
async function errorFrom(response) {
  const text = await response.text().catch(() => '');
  let body = null;
  try {
    body = JSON.parse(text);
  } catch {
    /* plain text */
  }
  if (body && Array.isArray(body.Status) && body.Status.length) {
    const msgs = body.Status.map((s) => s.Message).filter(Boolean);
    return new ApiError(msgs.join(' ') || `Error ${response.status}`, response.status, body.Status);
  }
  if (body && typeof body.error === 'string') {
    const why = TOKEN_ERRORS[body.error] || 'the request was refused';
    const e = new ApiError(`${why[0].toUpperCase()}${why.slice(1)} (${body.error}).`, response.status);
    e.code = body.error;
    return e;
  }
  const plain = text.trim() || response.statusText || 'no answer';
  return new ApiError(`${response.status}: ${plain}`, response.status);
}

export class Api {
  constructor(serviceUrl, fetchImpl = (...a) => window.fetch(...a)) {
    this.serviceUrl = serviceUrl;
    this.fetch = fetchImpl;
    this.registration = null; // { ClientId, ClientSecret }
    this.login = null; // { user, password }, kept in memory for renewals
    this.token = null;
    this.expiresAt = 0;
    this.renewals = 0;
  }

  url(path) {
    if (path.startsWith('https://')) return path;
    if (path.startsWith('/api/')) return this.serviceUrl + path;
    if (!path) return this.serviceUrl + API_PREFIX;
    return this.serviceUrl + API_PREFIX + (path.startsWith('/') ? path : '/' + path);
  }

  async _send(path, init) {
    try {
      return await this.fetch(this.url(path), init);
    } catch (e) {
      if (init.signal && init.signal.aborted) throw e;
      throw new ApiError(`The service at ${this.serviceUrl} cannot be reached (${e.message}).`, 0);
    }
  }

  // The API root answers without credentials: the service's product name and version.
  async root({ signal } = {}) {
    const r = await this._send('', { method: 'GET', signal });
    if (!r.ok) throw await errorFrom(r);
    try {
      return JSON.parse(await r.text());
    } catch {
      throw new ApiError('The service sent an answer that is not JSON.', r.status);
    }
  }

  async register({ signal } = {}) {
    const r = await this._send('/RegisterClient', {
      method: 'POST',
      signal,
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(REGISTRATION),
    });
    if (!r.ok) throw await errorFrom(r);
    const body = await r.json();
    if (!body.ClientId || !body.ClientSecret) throw new ApiError('The registration answer is incomplete.', r.status);
    this.registration = { ClientId: body.ClientId, ClientSecret: body.ClientSecret };
    return this.registration;
  }

  async signIn(user, password, { signal } = {}) {
    if (!this.registration) await this.register({ signal });
    const form = new URLSearchParams({
      client_id: this.registration.ClientId,
      client_secret: this.registration.ClientSecret,
      scope: 'global',
      grant_type: 'password',
      username: user,
      password,
    });
    const r = await this._send('/AuthGrant', {
      method: 'POST',
      signal,
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: form.toString(),
    });
    if (!r.ok) throw await errorFrom(r);
    const body = await r.json();
    if (!body.access_token) throw new ApiError('The token answer is incomplete.', r.status);
    this.token = body.access_token;
    this.expiresAt = Date.now() + (Number(body.expires_in) || 600) * 1000;
    this.login = { user, password };
    return body;
  }

  // One renewal at a time: requests that find the token run out meanwhile wait for the same one.
  renew() {
    if (!this.login) return Promise.reject(new ApiError('Please sign in again.', 401));
    if (!this._renewing) {
      this.renewals += 1;
      this._renewing = this.signIn(this.login.user, this.login.password)
        .catch((e) => {
          if (e.status === 400 || e.status === 401) {
            this.token = null;
            this.onSessionEnded?.(e);
          }
          throw e;
        })
        .finally(() => {
          this._renewing = null;
        });
    }
    return this._renewing;
  }

  // Renews when the token runs out soon; after a refusal, renews unless another request already
  // has (then the request is simply sent again with the new token).
  async _fresh(refusedToken) {
    if (this._renewing) await this._renewing;
    if (refusedToken !== undefined ? this.token === refusedToken : !this.token || Date.now() > this.expiresAt - RENEW_BEFORE_MS)
      await this.renew();
  }

  signOut() {
    this.token = null;
    this.login = null;
    this.expiresAt = 0;
  }

  async _authorized(path, init, asBlob, onProgress) {
    await this._fresh();
    if (init.signal && init.signal.aborted) throw new DOMException('The request was given up.', 'AbortError');
    const sent = this.token;
    const run = () =>
      this._send(path, {
        ...init,
        headers: {
          ...(init.headers || {}),
          authorization: `Bearer ${this.token}`,
          'tarvik-client-id': this.registration.ClientId,
        },
      });
    let r = await run();
    if (r.status === 401) {
      const err = await errorFrom(r.clone());
      if (err.code !== 'invalid_token') throw err;
      await this._fresh(sent);
      r = await run();
    }
    if (!r.ok) throw await errorFrom(r);
    if (asBlob) return readBlob(r, onProgress);
    const text = await r.text();
    let rec;
    try {
      rec = text ? JSON.parse(text) : {};
    } catch {
      throw new ApiError('The service sent an answer that is not JSON.', r.status);
    }
    return withTag(rec, r);
  }

  // GET of a record; its entity tag (when the service sends one) is kept with it (tagOf).
  // signal: an AbortSignal that gives the request up.
  get(path, { signal } = {}) {
    return this._authorized(path, { method: 'GET', signal });
  }

  // ifMatch: the tag of the record the change was made on; the service refuses the change with
  // 412 when the record changed meanwhile.
  post(path, body, { ifMatch, signal } = {}) {
    const headers = { 'content-type': 'application/json' };
    if (ifMatch) headers['if-match'] = ifMatch;
    return this._authorized(path, { method: 'POST', headers, body: JSON.stringify(body), signal });
  }

  // A change made on a record read before, sent with that reading's tag (If-Match). Answers the
  // service's answer and the record as it is now with its new tag (read again when the answer
  // carries none and the service tags its records).
  async change(path, body, basis, readPath = path) {
    const answer = await this.post(path, body, { ifMatch: tagOf(basis) });
    if (tagOf(answer) || !tagOf(basis)) return { answer, record: answer };
    const record = await this.get(readPath).catch(() => answer);
    return { answer, record };
  }

  // A multipart upload with its progress (fetch cannot report the progress of a request body).
  // The token is renewed first when it runs out, and once more when the service refuses it.
  async upload(path, form, onProgress, { ifMatch } = {}) {
    await this._fresh();
    const sent = this.token;
    let r = await this._xhrPost(path, form, onProgress, ifMatch).catch((e) => this._refusalOf(path, form, ifMatch, e));
    if (r.status === 401) {
      const err = await errorFrom(r.clone());
      if (err.code !== 'invalid_token') throw err;
      await this._fresh(sent);
      r = await this._xhrPost(path, form, onProgress, ifMatch);
    }
    if (!r.ok) throw await errorFrom(r);
    const text = await r.text();
    try {
      return text ? JSON.parse(text) : {};
    } catch {
      throw new ApiError('The service sent an answer that is not JSON.', r.status);
    }
  }

  // A service that refuses an upload from its headers (role, entity tag, size) answers before it
  // has read the image and may close the connection while the image is still being sent; the
  // browser then reports only a failed request. The same request without the image gets that
  // answer whole: a refusal is answered with the service's own message, anything else keeps the
  // failure of the upload (the request without an image writes nothing).
  async _refusalOf(path, form, ifMatch, failure) {
    if (!(form instanceof FormData) || !form.has('FileData') || !form.has('JsonData')) throw failure;
    const probe = new FormData();
    probe.append('JsonData', form.get('JsonData'), 'JsonData.json');
    const r = await this._xhrPost(path, probe, null, ifMatch).catch(() => null);
    if (r && [401, 403, 412, 413].includes(r.status)) return r;
    throw failure;
  }

  _xhrPost(path, form, onProgress, ifMatch) {
    return new Promise((resolve, reject) => {
      const x = new XMLHttpRequest();
      x.open('POST', this.url(path));
      x.setRequestHeader('authorization', `Bearer ${this.token}`);
      x.setRequestHeader('tarvik-client-id', this.registration.ClientId);
      if (ifMatch) x.setRequestHeader('if-match', ifMatch);
      x.upload.onprogress = (e) => onProgress?.(e.loaded, e.lengthComputable ? e.total : 0);
      x.upload.onload = () => onProgress?.(-1, -1); // the whole body is sent: the service works now
      x.onload = () =>
        resolve(new Response(x.responseText, { status: x.status, headers: { 'content-type': x.getResponseHeader('content-type') || '' } }));
      x.onerror = () => reject(new ApiError(`The service at ${this.serviceUrl} cannot be reached (upload failed).`, 0));
      x.send(form);
    });
  }

  download(path, body, onProgress) {
    return this._authorized(
      path,
      { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) },
      true,
      onProgress,
    );
  }
}

async function readBlob(response, onProgress) {
  const total = Number(response.headers.get('content-length')) || 0;
  if (!response.body || !response.body.getReader) {
    const b = await response.blob();
    onProgress?.(b.size, b.size);
    return b;
  }
  const reader = response.body.getReader();
  const parts = [];
  let got = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    got += value.length;
    onProgress?.(got, total);
  }
  return new Blob(parts, { type: response.headers.get('content-type') || 'application/octet-stream' });
}
